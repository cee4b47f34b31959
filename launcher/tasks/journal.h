// current.txt, the update journal that commits a new build, and what every start of the launcher
// does before anything else.
#pragma once

#include <stddef.h>

// The mark of an installation that may be part old, part new, which only an update makes whole: a
// journal that cannot be replayed as it stands is kept under this name (see apply_journal), and a
// start that puts an installed file's old copy back in its place writes it. While it is there (a
// file) a check asks for an update, and an update rebuilds even the version in use, then deletes
// it.
constexpr char k_damaged_journal[] = "update.journal.damaged";

// Whether the installation is marked with k_damaged_journal.
bool repair_marked(void);
// Whether something lies at update.journal that is not a whole journal; why, when it does.
bool journal_damaged(char *why, size_t why_size);
// The line that ends every journal: how many moves it holds, "\n" included.
void journal_end(char *out, size_t size, int moves);
// The current version and, when prev is given, the previous one; a value that is not a plain
// version (plain_version) or does not fit the buffer reads as none.
void read_current(char cur[64], char *prev, size_t prev_size);
// Finishes update.journal when there is one: -1 when a move or current.txt failed (reported
// with fail; the journal stays), 1 when it moved the launcher's own program, else 0. Before the
// n-th move renames its staged file in, the kill point "journal:<n>:rename" is asked. A journal
// that is not whole (a line that does not parse, a last line without its line feed, no end line
// after its moves, a path that is not a file inside the folder or passes through a link) is not
// replayed at all: it is renamed to k_damaged_journal (a folder in its place stays) and reported
// with fail (-1).
int apply_journal(void);
// Deletes the aside files (name.old.ext, name.old3.ext) that earlier moves left in the folder:
// regular files and links (as links), named as the journal names the asides of the files that an
// install moves in; never the only copy of an installed file that is missing.
void remove_old_files(const char *folder);
// The start-up sequence: the lock, the first log lines, the journal, the version in use, the
// clean-up of left-overs (an aside that is the only copy of its file goes back) and the pruning
// of versions and toolchains no longer needed (not while a journal that could not finish is
// pending: it installs a version that current.txt does not name yet).
void tasks_startup(void);
// Whether game/quillfen.exe is there as a file: the window's test for an installed game.
int tasks_installed(void);
// True for a name that can only be a plain version or title folder: letters, digits, '.', '-'
// and '_', beginning with a letter or a digit.
bool plain_name(const char *s);
// A plain name of at most 63 characters: what a release tag (without its "v") and a version read
// from current.txt or the journal must be, since it names a folder under versions/.
bool plain_version(const char *s);
