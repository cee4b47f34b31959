// The launcher's window on a private X server with SDL's software renderer: its pictures pixel for
// pixel, its widgets and file choice, and the real program driven by mouse and close events.
#include "window/window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher_kit.h"
#include "window/pattern.h"
#include "core/settings.h"
#include "tasks/task.h"
#include "window_kit.h"

namespace fs = std::filesystem;

namespace {

const unsigned char k_white[4] = {240, 248, 240, 255};

// ---- the widgets' arithmetic

TEST(Widgets, ErrorLines)
{
    // Grows "word0 word6 word12 word19 ...": each word carries the length of the text before it.
    // The cut to exactly 130 characters may fall inside a word.
    std::string words;
    while (words.size() < 130)
        words += "word" + std::to_string(words.size()) + " ";
    words.resize(130);
    struct Case {
        const char *name;
        std::string text;
        int lines;
    };
    // "line feeds" expects 3 for "a", "b", an empty line and "c", so an empty line takes no room.
    // The last case relies on that as well: twenty leading line feeds count for nothing, and of
    // the eight letters after them six are shown. The 70 characters without a space show that a
    // word longer than a line is broken inside.
    const Case cases[] = {
        {"empty", "", 0},
        {"short", "Launcher: no such task", 1},
        {"130 characters broken at spaces", words, 3},
        {"one word of 70 characters", std::string(70, 'x'), 2},
        {"line feeds", "a\nb\n\nc", 3},
        {"spaces after a break are skipped", std::string(61, 'y') + "      z", 2},
        {"at most six lines", std::string(20, '\n') + "a\nb\nc\nd\ne\nf\ng\nh", 6},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wrapped(0, 0, k_white, c.text.c_str(), 0), c.lines) << c.name;
}

// A path is cut from the front because its end, the file name, is what tells one choice from
// another.
TEST(Widgets, TextCutFromTheFront)
{
    // The folder part has 33 characters, and with 27 of 'p' the path has 60. With a limit of 41,
    // three go to the dots and 38 are left for the end of the path, which begins at 60 - 38 = 22.
    std::string path60 = "/home/someone/Games/Switch/dumps/" + std::string(27, 'p');
    ASSERT_EQ(path60.size(), 60u);
    char out[256];
    fit_text(out, sizeof out, path60.c_str(), 41);
    EXPECT_EQ(std::string(out), "..." + path60.substr(22));
    // Exactly at the limit nothing is cut; an off-by-one in the comparison would put dots here.
    fit_text(out, sizeof out, std::string(41, 'a').c_str(), 41);
    EXPECT_EQ(std::string(out), std::string(41, 'a'));
}

// ---- the file choice's callback

TEST(FileChoice, PickedSavesTheSettings)
{
    // Calls the dialog's callback directly, as the dialog layer would, and checks what reaches the
    // settings file.
    TempDir d;
    use_folder(d.path);
    // 1501 characters, longer than a settings field takes: 1023 of them are expected back.
    std::string long_path = "/" + std::string(1500, 'l');
    std::vector<std::string> nine;
    for (int i = 1; i <= 9; i++)
        nine.push_back("/u/update" + std::to_string(i) + ".nsp");
    struct Case {
        const char *name;
        // Row 0 is the base game, 1 the updates and 2 the keys. The number travels to the callback
        // inside its data pointer.
        intptr_t row;
        std::vector<std::string> files;
        bool none;  // the dialog failed
        std::string base, keys;
        std::vector<std::string> updates;
    };
    // The cases build on each other, because the settings are not reset between them: the keys
    // case still expects the base game of the first, and the last two expect all that was chosen
    // before. A new case must therefore state the whole result, and reordering them changes the
    // expected values.
    const Case cases[] = {
        {"base game", 0, {"/g/base.nsp", "/g/other.xci"}, false, "/g/base.nsp", "", {}},
        {"keys", 2, {"/k/prod.keys"}, false, "/g/base.nsp", "/k/prod.keys", {}},
        {"updates, at most eight", 1, nine, false, "/g/base.nsp", "/k/prod.keys",
         std::vector<std::string>(nine.begin(), nine.begin() + 8)},
        {"fewer updates replace the list", 1, {"/u/one.nsp", long_path}, false, "/g/base.nsp", "/k/prod.keys",
         {"/u/one.nsp", long_path.substr(0, 1023)}},
        {"cancelled", 0, {}, false, "/g/base.nsp", "/k/prod.keys", {"/u/one.nsp", long_path.substr(0, 1023)}},
        {"failed", 2, {}, true, "/g/base.nsp", "/k/prod.keys", {"/u/one.nsp", long_path.substr(0, 1023)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string before = read_text(g_settings_path);
        std::vector<const char *> list;
        for (const std::string &f : c.files)
            list.push_back(f.c_str());
        // The callback tells three outcomes apart: a list ended by a null entry is a choice, a
        // list with just that entry is a cancelled dialog, and a null list is a failure.
        list.push_back(nullptr);
        picked(reinterpret_cast<void *>(c.row), c.none ? nullptr : list.data(), -1);
        // Loaded from the file into a separate structure, so the checks see what was saved and not
        // just what is in memory.
        LauncherSettings s;
        settings_load(&s, g_settings_path);
        EXPECT_EQ(std::string(s.base), c.base);
        EXPECT_EQ(std::string(s.keys), c.keys);
        std::vector<std::string> updates(s.updates, s.updates + s.update_count);
        EXPECT_EQ(updates, c.updates);
        EXPECT_EQ(g_settings.update_count, s.update_count);
        // A cancelled or failed choice must leave the file's bytes exactly as they were.
        if (c.files.empty()) {
            EXPECT_EQ(read_text(g_settings_path), before);
        }
    }
}

TEST(FileChoice, CannotWriteTheSettings)
{
    TempDir d;
    use_folder(d.path);
    // Has to follow use_folder, which sets up the folder whose log is read below; only the
    // settings then point to a folder that does not exist.
    str_copy(g_settings_path, sizeof g_settings_path, d.at("no/such/folder/launcher.toml").c_str());
    const char *list[] = {"/g/base.nsp", nullptr};
    picked(reinterpret_cast<void *>(0), list, -1);
    // The choice stays in memory although it could not be saved.
    EXPECT_STREQ(g_settings.base, "/g/base.nsp");
    EXPECT_TRUE(contains(read_text(d.at("logs/launcher.log")), "cannot write " + d.at("no/such/folder/launcher.toml") +
                                                                  ": cannot open " + d.at("no/such/folder/launcher.toml") +
                                                                  ".tmp: No such file or directory\n"));
}

// ---- the layer's dialogs through the stand-in program

struct Answer {
    // The callback may run on another thread. Only the two atomics may be read while waiting;
    // files and error are plain and may be read once calls has been seen to rise.
    std::atomic<int> calls{0};
    std::atomic<bool> had_list{false};
    std::vector<std::string> files;
    std::string error;
};

// SDL keeps its error text per thread, so it must be fetched here, in the callback, and not later
// by the test.
void remember(void *data, const char *const *list, int)
{
    Answer *a = static_cast<Answer *>(data);
    if (list) {
        for (int i = 0; list[i]; i++)
            a->files.push_back(list[i]);
    } else {
        a->error = SDL_GetError();
    }
    a->had_list = list != nullptr;
    // Raised last: this is what publishes the other fields to the thread that waits in
    // wait_calls().
    a->calls++;
}

bool wait_calls(const Answer &a)
{
    for (int i = 0; i < 6000 && a.calls == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Exactly one call passes. None within a minute fails, and so does a second one that has
    // already come in.
    return a.calls == 1;
}

TEST(Dialogs, OpenFile)
{
    const SDL_DialogFileFilter filters[] = {{"Switch game (NSP, XCI)", "nsp;xci"}, {"All files", "*"}};
    struct Case {
        const char *name;
        int code;
        std::vector<std::string> out;
        bool many;
        bool list;
        std::vector<std::string> files;
    };
    // These are the dialog program's three outcomes by exit code: 0 gives the printed lines as
    // files, 1 gives an empty list, and anything else gives a null list and an error. The file
    // name with a space shows that lines are not split further.
    const Case cases[] = {
        {"two files", 0, {"/a/one.nsp", "/b/two words.nsp"}, true, true, {"/a/one.nsp", "/b/two words.nsp"}},
        {"cancelled", 1, {}, false, true, {}},
        {"failed", 5, {}, false, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StandIn dialog;
        dialog.answer(1, c.code, c.out);
        setenv("QUILLFEN_TEST_DIALOG", dialog.program().c_str(), 1);
        Answer a;
        SDL_ShowOpenFileDialog(remember, &a, nullptr, filters, 2, nullptr, c.many);
        ASSERT_TRUE(wait_calls(a));
        EXPECT_EQ(a.had_list, c.list) << a.error;
        EXPECT_EQ(a.files, c.files);
        std::string want = "--file-selection\n";
        if (c.many)
            want += "--multiple\n--separator=\n\n";
        // SDL's pattern "nsp;xci" has to arrive as "*.nsp *.xci", while a lone "*" stays as it is.
        want += "--file-filter=Switch game (NSP, XCI) | *.nsp *.xci\n--file-filter=All files | *\n";
        EXPECT_EQ(dialog.args(1), want);
    }
    // No dialog program: the callback hears of it, with a reason that says what to install.
    setenv("QUILLFEN_TEST_DIALOG", "/nonexistent/zenity", 1);
    Answer a;
    SDL_ShowOpenFileDialog(remember, &a, nullptr, filters, 2, nullptr, false);
    ASSERT_TRUE(wait_calls(a));
    EXPECT_FALSE(a.had_list);
    EXPECT_TRUE(contains(a.error, "/nonexistent/zenity")) << a.error;
    EXPECT_TRUE(contains(a.error, "install zenity")) << a.error;
    unsetenv("QUILLFEN_TEST_DIALOG");
}

TEST(Dialogs, MessageBoxButtons)
{
    // The button marked for Return becomes the program's OK button, the one marked for Escape its
    // cancel button, and any other an extra button. The ids 10, 20 and 30 differ from the
    // positions, so returning an index instead of an id would fail.
    const SDL_MessageBoxButtonData buttons[3] = {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 10, "Keep going"},
                                                 {0, 20, "Later"},
                                                 {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 30, "Stop and quit"}};
    // The text holds markup characters on purpose: they must arrive unchanged, together with
    // --no-markup, or the dialog would read "<task>" as a tag.
    const SDL_MessageBoxData box = {SDL_MESSAGEBOX_WARNING, nullptr, "Quillfen", "A <task> & more", 3, buttons, nullptr};
    struct Case {
        const char *name;
        int code;
        std::vector<std::string> out;
        bool ok;
        int id;
    };
    // Exit code 1 stands for both Escape and an extra button. What tells them apart is the printed
    // label: nothing means 30, "Later" means 20.
    const Case cases[] = {
        {"the default button (Return)", 0, {}, true, 10},
        {"Escape or closed", 1, {}, true, 30},
        {"another button", 1, {"Later"}, true, 20},
        {"the program failed", 7, {}, false, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StandIn dialog;
        dialog.answer(1, c.code, c.out);
        setenv("QUILLFEN_TEST_DIALOG", dialog.program().c_str(), 1);
        // Stays at -1 when the program fails, so the caller's variable must not be written in that
        // case.
        int id = -1;
        EXPECT_EQ(SDL_ShowMessageBox(&box, &id), c.ok) << SDL_GetError();
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(dialog.args(1), "--question\n--icon-name=dialog-warning\n--title=Quillfen\n--text=A <task> & more\n"
                                  "--no-markup\n--ok-label=Keep going\n--cancel-label=Stop and quit\n--extra-button=Later\n");
    }
    unsetenv("QUILLFEN_TEST_DIALOG");
}

// ---- the task thread

TEST(TaskThread, CannotBeCreated)
{
    TempDir d;
    write_text(d.at("launcher.toml"), "[update]\napi = 'http://127.0.0.1:1'\n");
    use_folder(d.path);
    step(3, 8, "Checking the game files");  // what the previous task left
    // No thread can get a stack this large.
    setenv("SDL_THREAD_STACK_SIZE", "70368744177664", 1);
    int rc = task_start(TASK_CHECK);
    // Put back before the assertion, which leaves the function when it fails: later tests, and the
    // second start below, need a normal stack size.
    unsetenv("SDL_THREAD_STACK_SIZE");
    ASSERT_EQ(rc, -1);
    // The window is not left busy: the mark is gone and the reason shows.
    EXPECT_EQ(g_status.task, 0);
    EXPECT_EQ(g_status.step[0], 0);
    // rfind with position 0 tests for a prefix. The system's own reason follows and is left open,
    // as its wording is not ours.
    EXPECT_EQ(status_error().rfind("Launcher: cannot start the check task: cannot create the thread task", 0), 0u)
        << status_error();
    // And the next task starts.
    EXPECT_EQ(task_start(TASK_CHECK), 0);
    // The task must have ended before its last log line is read and before the temporary folder is
    // removed.
    task_wait();
    // The task fails as expected, since its update address is a local port where nothing should be
    // listening. What counts is that it ran at all.
    EXPECT_TRUE(contains(read_text(d.at("logs/launcher.log")), "task check failed\n"));
}

// ---- pictures of the window, drawn in this process

class WindowPictures : public ::testing::Test {
protected:
    // The folder belongs to the fixture, so it is made before SetUp and is still there when
    // TearDown closes the window.
    TempDir d;

    void SetUp() override
    {
        // The order matters: the display has to be set before the window opens, and the settings
        // file is removed before it is loaded, so that each test begins with the defaults.
        use_test_display();
        use_folder(d.path);
        remove(g_settings_path);
        settings_load(&g_settings, g_settings_path);
        // Outside the window, so no button is drawn as pointed at.
        g_mx = g_my = -1;
        g_click = 0;
        ASSERT_EQ(window_open(), 0) << read_text(d.at("logs/launcher.log"));
    }
    void TearDown() override { window_close(); }

    // The background: a flat colour of the user's as background.png, unless a test chooses
    // otherwise. A flat one keeps the kept pictures small.
    void flat_background()
    {
        // Exactly the size of the window. The user's picture is preferred to the art passed below,
        // which is what BackgroundChoice checks.
        write_png(d.at("background.png"), flat_image(1100, 680, 38, 60, 52));
        window_background(art_background_png, art_background_png_size);
    }

    Image shot()
    {
        std::string path = d.at("shot.bmp");
        // Removed first, so a shot that fails gives an empty image and not the picture of the call
        // before.
        remove(path.c_str());
        // Points into the local string, which works because frame() takes the shot and clears
        // g_shot before this function returns. The time 0 has already passed, so the first frame
        // takes it.
        g_shot = path.c_str();
        g_shot_at = 0;
        frame();
        return read_bmp(path);
    }
};

// Every fifth line is too long for the window, so one picture shows both short and shortened
// lines.
void log_lines(int n)
{
    for (int i = 1; i <= n; i++)
        ui_log("line %d of the log%s", i, i % 5 == 0 ? ": a long one that goes on and on until it must be cut from the front by the window" : "");
}

TEST_F(WindowPictures, States)
{
    flat_background();
    struct Case {
        const char *name;
        void (*set)(const std::string &dir);
    };
    // Each setter puts the shared settings and status into a state without running a task:
    // "running" only sets the task number and the progress. The names are also the file names of
    // the kept pictures, so renaming a case means renaming its picture.
    const Case cases[] = {
        {"empty", [](const std::string &) {}},
        {"chosen",
         [](const std::string &dir) {
             write_text(dir + "/game/quillfen.exe", "game");
             str_copy(g_settings.base, sizeof g_settings.base, ("/home/someone/Games/Switch/dumps/" + std::string(27, 'p')).c_str());
             for (int i = 0; i < 3; i++)
                 str_copy(g_settings.updates[i], 1024, ("/d/update" + std::to_string(i + 1) + ".nsp").c_str());
             g_settings.update_count = 3;
             str_copy(g_settings.keys, sizeof g_settings.keys, "/d/prod.keys");
             g_mx = 100;  // over Play
             g_my = 360;
         }},
        {"running",
         [](const std::string &) {
             log_lines(20);
             step(4, 8, "Extracting the game data");
             set_progress(0.5);
             g_status.task = TASK_INSTALL;
             g_mx = 400;  // over Install, which is off
             g_my = 360;
         }},
        {"error",
         [](const std::string &) {
             log_lines(3);
             step(6, 8, "Compiling the game");
             fail("The compile failed (exit code 1): error: the linker ran out of memory while it was linking "
                  "quillfen.exe from 412 objects");
         }},
        {"done",
         [](const std::string &) {
             log_lines(2);
             step(1, 1, "Checking for updates");
             str_copy(g_status.latest, sizeof g_status.latest, "0.2.0");
             g_status.update_available = 1;
             str_copy(g_status.done, sizeof g_status.done, "Version 0.2.0 is out.");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own for each state, so the game file that "chosen" writes is not found
        // by the states after it. The background was loaded before the loop and is not chosen
        // again.
        TempDir state;
        use_folder(state.path);
        remove(g_settings_path);
        settings_load(&g_settings, g_settings_path);
        // Reset here because "chosen" and "running" leave the pointer over a button.
        g_mx = g_my = -1;
        c.set(state.path);
        EXPECT_EQ(compare_with_kept(shot(), c.name), "");
    }
}

TEST_F(WindowPictures, BuiltInArtAndPattern)
{
    window_background(art_background_png, art_background_png_size);
    // The built-in art needs no note; the other two backgrounds each have one.
    EXPECT_EQ(g_bg_note, nullptr);
    EXPECT_EQ(compare_with_kept(shot(), "art"), "");

    // The pattern: the same picture every time it is drawn from the seed.
    const unsigned char junk[] = "not a picture";
    window_close();
    ASSERT_EQ(window_open(), 0);
    // Bytes that are no picture stand in for art that cannot be loaded, which is how the drawn
    // pattern is reached.
    window_background(junk, sizeof junk);
    EXPECT_STREQ(g_bg_note, "Background: a pattern drawn by the launcher (the built-in art did not load)");
    Image first = shot();
    EXPECT_EQ(compare_with_kept(first, "pattern"), "");
    window_close();
    ASSERT_EQ(window_open(), 0);
    pattern_u();  // whatever the generator did before, the drawing starts from the seed
    window_background(junk, sizeof junk);
    Image second = shot();
    // Compared in memory as well as with the kept file: this still tells whether two drawings
    // agree when the kept picture is out of date.
    EXPECT_TRUE(first.rgb == second.rgb);

    // The first mote's x is the first number of the generator: xorshift32 of the seed.
    uint32_t x = 0x9E3779B9u;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    pattern_reseed();
    EXPECT_EQ(pattern_u() * 1100.0f, static_cast<float>(x & 0xFFFFFFu) / 16777216.0f * 1100.0f);
}

TEST_F(WindowPictures, BackgroundChoice)
{
    const unsigned char junk[] = "not a picture";
    std::string user = d.at("background.png");
    struct Case {
        const char *name;
        int user;  // 0 none, 1 a picture, 2 not a picture, 3 a folder
        bool art;  // the built-in art loads
        const char *note;
        std::vector<std::string> logged;  // "background:" lines
        bool flat;  // the user's colour shows
    };
    // The choice goes from the user's picture to the built-in art to the pattern, and each attempt
    // that fails to read a picture leaves one log line. A folder named background.png is passed
    // over without a line, like a missing file.
    const Case cases[] = {
        {"the user's picture", 1, true, "Background: background.png", {}, true},
        {"none of the user's", 0, true, nullptr, {}, false},
        {"the user's is no picture", 2, true, nullptr, {"background: " + user + ": not a PNG picture that can be read"}, false},
        {"a folder named background.png", 3, true, nullptr, {}, false},
        {"nothing loads", 2, false, "Background: a pattern drawn by the launcher (the built-in art did not load)",
         {"background: " + user + ": not a PNG picture that can be read",
          "background: built-in art: not a PNG picture that can be read"},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all, because the case before may have left either a file or a folder here.
        fs::remove_all(user);
        if (c.user == 1)
            write_png(user, flat_image(1100, 680, 10, 200, 30));
        else if (c.user == 2)
            write_text(user, "GIF89a");
        else if (c.user == 3)
            fs::create_directories(user);
        // Closed before its folder is removed: an open log would go on writing to the deleted
        // file, and the lines of this case would be lost.
        launcher_log_close();
        fs::remove_all(d.at("logs"));
        window_close();
        ASSERT_EQ(window_open(), 0);
        if (c.art)
            window_background(art_background_png, art_background_png_size);
        else
            window_background(junk, sizeof junk);
        EXPECT_EQ(g_bg_note ? std::string(g_bg_note) : "<none>", c.note ? std::string(c.note) : "<none>");
        std::vector<std::string> logged;
        std::string log = read_text(d.at("logs/launcher.log"));
        // Collects the rest of each line from "background: " on and cuts it at " (", so the detail
        // in parentheses does not have to match. A last line without a line feed ends the loop, as
        // the search then starts at npos.
        for (size_t at = 0; (at = log.find("background: ", at)) != std::string::npos;) {
            size_t end = log.find('\n', at);
            std::string line = log.substr(at, end - at);
            logged.push_back(line.substr(0, line.find(" (")));
            at = end;
        }
        EXPECT_EQ(logged, c.logged);
        Image img = shot();
        ASSERT_EQ(img.w, 1100);
        // The pixel at (5, 5), at byte (5 * 1100 + 5) * 3 = 16515, near the corner and away from
        // the widgets.
        const uint8_t *corner = &img.rgb[(5 * 1100 + 5) * 3];
        EXPECT_EQ(corner[0] == 10 && corner[1] == 200 && corner[2] == 30, c.flat);
    }
}

TEST_F(WindowPictures, ShotOnceWhenItsTimeHasCome)
{
    flat_background();
    std::string path = d.at("later.bmp");
    g_shot = path.c_str();
    // Ticks are milliseconds, so this is an hour ahead and the frame below must not save anything.
    g_shot_at = SDL_GetTicks() + 3600 * 1000;
    frame();
    EXPECT_FALSE(fs::exists(path));
    g_shot_at = SDL_GetTicks();
    frame();
    EXPECT_EQ(read_bmp(path).w, 1100);
    EXPECT_EQ(g_shot, nullptr);
    // The file is removed so that the next frame would be caught if it saved the window a second
    // time.
    fs::remove(path);
    frame();
    EXPECT_FALSE(fs::exists(path));

    std::string bad = d.at("no/such/folder/shot.bmp");
    g_shot = bad.c_str();
    g_shot_at = 0;
    frame();
    // A shot that fails is cleared too, so it is not tried again at every frame.
    EXPECT_EQ(g_shot, nullptr);
    std::string log = read_text(d.at("logs/launcher.log"));
    EXPECT_TRUE(contains(log, "saved the window to " + path + "\n")) << log;
    EXPECT_TRUE(contains(log, "--shot " + bad + ": No such file or directory\n")) << log;
}

// Clicks of one frame: a button that is off ignores them; Choose opens the dialog for its row.
TEST_F(WindowPictures, ClicksInAFrame)
{
    flat_background();
    StandIn dialog;
    // Both answers are in place before the first click: call 1 chooses three files, call 2 is a
    // cancel.
    dialog.answer(1, 0, {"/u/tarvel-update-1.nsp", "/u/tarvel-update-2.nsp", "/u/tarvel-update-3.nsp"});
    dialog.answer(2, 1);
    setenv("QUILLFEN_TEST_DIALOG", dialog.program().c_str(), 1);
    // Sets the input as the event loop would and draws one frame, which must use up the click,
    // whether or not a button took it. A click left over would fire again in the next frame.
    auto click = [](float x, float y) {
        g_mx = x;
        g_my = y;
        g_click = 1;
        frame();
        EXPECT_EQ(g_click, 0);
    };
    // While a task runs only Folder answers (and it is not clicked here: it opens a file manager).
    g_status.task = TASK_INSTALL;
    click(990, 220);  // Choose, Update
    click(400, 360);  // Install
    click(690, 360);  // Check updates
    // Checked at once, without waiting for a late call; the later check that the first recorded
    // call has --multiple would also notice one from a button that should be off.
    EXPECT_EQ(dialog.calls(), 0);
    EXPECT_EQ(g_status.task, TASK_INSTALL);
    g_status.task = 0;

    click(990, 220);  // Choose, Update
    EXPECT_TRUE(contains(dialog.args(1), "--multiple\n"));
    // The dialog answers after frame() has returned, so the file is polled. It must be saved
    // before the next step reads it.
    EXPECT_TRUE(wait_for_text(g_settings_path, "updates = ['/u/tarvel-update-1.nsp', '/u/tarvel-update-2.nsp', '/u/tarvel-update-3.nsp']"))
        << read_text(g_settings_path);
    std::string saved = read_text(g_settings_path);
    click(990, 164);  // Choose, Base game: cancelled
    EXPECT_EQ(dialog.args(2), "--file-selection\n--file-filter=Switch game (NSP, XCI) | *.nsp *.xci\n"
                              "--file-filter=All files | *\n");
    unsetenv("QUILLFEN_TEST_DIALOG");
    // The three updates show in one box, cut from the front.
    Image img = shot();
    // Still the same bytes after the cancelled choice.
    EXPECT_EQ(read_text(g_settings_path), saved);
    EXPECT_EQ(compare_with_kept(img, "three-updates"), "");

    // Play is off until the game is installed, then starts the play task.
    click(100, 360);
    // This folder has no game/quillfen.exe, so the click must start nothing, and no task log may
    // appear.
    EXPECT_EQ(g_status.task, 0);
    EXPECT_FALSE(fs::exists(d.at("logs/task.log")));
}

// ---- the event loop in this process: it keeps drawing while a task waits

TEST(WindowLoop, DrawsWhileATaskWaits)
{
    use_test_display();
    struct Case {
        const char *name;
        int32_t task;
    };
    const Case cases[] = {{"play: the game runs", TASK_PLAY}, {"install: a tool runs", TASK_INSTALL}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        TestServer server;
        ToolchainRef tc = make_toolchain("tc-loop-00000000000");
        UserFiles user = write_user_files(d.at("user"));
        std::string dir = d.at("l");
        unzip_release_into(dir, "0.1.8", tc, user, server);
        // The toolchain is put in place beforehand, under the first 16 characters of its id.
        write_toolchain(dir + "/toolchain/" + tc.id.substr(0, 16), tc.id);
        std::string go = d.at("go");
        // The game or the tool waits until the test lets it go.
        write_text(dir + "/game/quillfen.exe", "#!/bin/sh\nwhile [ ! -e '" + go + "' ]; do sleep 0.02; done\nexit 0\n");
        make_executable(dir + "/game/quillfen.exe");
        use_folder(dir);
        // The value is a tool's name, a bar and a file: the fake tool "extract" waits until that
        // file exists. The play case does not run it and waits in the game script instead, for the
        // same file.
        setenv("QF_FAKE_HOLD", ("extract|" + go).c_str(), 1);
        setenv("QUILLFEN_TEST_FREE_DISK", "1099511627776", 1);
        setenv("QUILLFEN_TEST_AVAIL_MEMORY", "17179869184", 1);

        std::atomic<uint64_t> during{0};
        std::atomic<bool> stopped{false};
        // run_window() keeps this thread until the window closes, so the checks and the closing
        // happen in a helper. It only stores results, and the expectations follow after the join.
        std::thread helper([&] {
            // The task thread writes this field, so it is read under the status mutex.
            auto task = [] {
                SDL_LockMutex(g_status.mutex);
                int32_t t = g_status.task;
                SDL_UnlockMutex(g_status.mutex);
                return t;
            };
            std::string waiting_for = c.task == TASK_PLAY ? "starting " : "holding ";
            if (wait_for_text(dir + "/logs/launcher.log", waiting_for)) {
                // The game or tool is held from here until the file is written, so frames counted
                // now are drawn while the task waits. Ten more are asked for, within a minute.
                uint64_t start = g_frames;
                for (int i = 0; i < 6000 && g_frames < start + 10; i++)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                during = g_frames - start;
            }
            // Written even if the wait above failed; otherwise the task would stay held and
            // run_window() might not return.
            write_text(go, "");
            for (int i = 0; i < 6000 && task() != 0; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stopped = task() == 0;
            // No task runs now: the window closes at once.
            SDL_Event quit;
            memset(&quit, 0, sizeof quit);
            // The quit event goes through SDL's queue, which may be filled from any thread, and is
            // handled by the loop like a real close.
            quit.type = SDL_EVENT_QUIT;
            SDL_PushEvent(&quit);
        });
        EXPECT_EQ(run_window(c.task), 0);
        helper.join();
        unsetenv("QF_FAKE_HOLD");
        unsetenv("QUILLFEN_TEST_FREE_DISK");
        unsetenv("QUILLFEN_TEST_AVAIL_MEMORY");
        EXPECT_GE(during.load(), 10u) << read_text(dir + "/logs/launcher.log");
        EXPECT_TRUE(stopped);
        std::string word = task_word(c.task);
        EXPECT_TRUE(contains(read_text(dir + "/logs/launcher.log"), "task " + word + " done\n"))
            << read_text(dir + "/logs/launcher.log");
    }
}

// ---- the real program, driven by mouse and close events

struct Release : InstalledRelease {
    // Does one complete install that the window tests share, since repeating it for each test
    // would be slow. A failed install throws, so the tests that need it stop there.
    Release() : InstalledRelease("tc-window-0000000000", "tc-window-1111111111")
    {
        if (install_code != 0)
            throw std::runtime_error("the install for the window tests failed");
    }
};

Release &release()
{
    // Built by the first test that asks for it. Tests work on copies and must leave this one
    // unchanged.
    static Release r;
    return r;
}

// A release that has been unpacked but not installed yet, for tests that run the install
// themselves.
std::string unzipped(const TempDir &d)
{
    std::string dir = d.at("l");
    unzip_release_into(dir, "0.1.8", release().tc_old, release().user, release().server);
    return dir;
}

std::string installed(const TempDir &d)
{
    std::string dir = d.at("l");
    fs::copy(release().installed, dir, fs::copy_options::recursive);
    // The copied logs have to go: they hold lines such as "task install done", which would satisfy
    // a later wait_for_text before the program has done anything.
    fs::remove_all(dir + "/logs");
    return dir;
}

std::string log_of(const std::string &dir) { return read_text(dir + "/logs/launcher.log"); }

// Takes the environment by value and returns the extended copy, so the caller's list is not
// changed.
std::vector<std::string> with(std::vector<std::string> env, const std::vector<std::string> &more)
{
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

// Centres of the buttons, in window coordinates (the window is 1100 x 680 here).
const int k_choose_update[2] = {990, 220};
const int k_install[2] = {400, 364};
const int k_play[2] = {145, 364};
const int k_check[2] = {690, 364};

TEST(WindowProgram, ShotOfTheFirstFrame)
{
    TempDir d;
    std::string dir = unzipped(d);
    // Without the settings file no files are chosen, which is the state of the kept picture
    // "empty". The background has the same colour as flat_background() for the same reason.
    fs::remove(dir + "/launcher.toml");
    write_png(dir + "/background.png", flat_image(1100, 680, 38, 60, 52));
    XDriver x;
    pid_t pid = start_program(dir, {"--shot", d.at("shot.bmp")}, display_env());
    // The shot is complete once this line is logged; closing the window earlier could end the
    // program before it is saved.
    ASSERT_TRUE(wait_for_text(dir + "/logs/launcher.log", "saved the window to " + d.at("shot.bmp") + "\n"))
        << log_of(dir);
    x.close(x.window_of(pid));
    EXPECT_EQ(wait_program(pid), 0);
    // The same picture as the one drawn in the tests' own process.
    EXPECT_EQ(compare_with_kept(read_bmp(d.at("shot.bmp")), "empty"), "");
}

// A close sent the moment the window shows, to the first window that showed, ends the program:
// the window shows once, when the program is ready to hear of it.
TEST(WindowProgram, ClosedTheMomentItShows)
{
    TempDir d;
    std::string dir = unzipped(d);
    // Must exist before the program starts, because it hears only of windows mapped after it was
    // made.
    XDriver x;
    pid_t pid = start_program(dir, {}, display_env());
    // first_mapped() and not window_of(): if the program showed a passing window first, the close
    // would go to that one, and the program would not end as expected.
    unsigned long w = x.first_mapped();
    ASSERT_NE(w, 0u);
    x.close(w);
    EXPECT_EQ(wait_program(pid), 0) << log_of(dir);
}

TEST(WindowProgram, ClicksStartTasks)
{
    TempDir d;
    std::string dir = unzipped(d);
    StandIn dialog;
    // The second path is never created. Its space also checks that a file name with one arrives
    // whole.
    dialog.answer(1, 0, {release().user.update, d.at("second update.nsp")});
    XDriver x;
    pid_t pid = start_program(dir, {}, with(display_env(), {dialog.env()}));
    unsigned long w = x.window_of(pid);
    ASSERT_NE(w, 0u);

    x.click(w, k_choose_update[0], k_choose_update[1]);
    // The choice is saved after the dialog has ended, so the settings file is the sign that the
    // window is ready for the next click.
    ASSERT_TRUE(wait_for_text(dir + "/launcher.toml", "second update.nsp"))
        << read_text(dir + "/launcher.toml") << dialog.calls() << log_of(dir);
    // The second update is no file: the install's check names it. Choose just the one.
    dialog.answer(2, 0, {release().user.update});
    x.click(w, k_choose_update[0], k_choose_update[1]);
    // The closing bracket is part of the expected text: it shows that the new choice replaced the
    // two updates and was not added to them.
    EXPECT_TRUE(wait_for_text(dir + "/launcher.toml", "updates = ['" + release().user.update + "']"));

    x.click(w, k_install[0], k_install[1]);
    // Each task is waited for before the next click, since the buttons are off while one runs and
    // the click would be lost.
    ASSERT_TRUE(wait_for_text(dir + "/logs/launcher.log", "task install done\n")) << log_of(dir);
    x.click(w, k_play[0], k_play[1]);
    ASSERT_TRUE(wait_for_text(dir + "/logs/launcher.log", "task play done\n")) << log_of(dir);
    x.click(w, k_check[0], k_check[1]);
    ASSERT_TRUE(wait_for_text(dir + "/logs/launcher.log", "task check done\n")) << log_of(dir);

    // With no task running the window closes at once, without a question.
    x.close(w);
    EXPECT_EQ(wait_program(pid), 0);
    // Two calls for the two choices: the close itself asked nothing.
    EXPECT_EQ(dialog.calls(), 2);
    EXPECT_EQ(whole_version(dir), "0.1.8") << installed_versions(dir);
}

TEST(WindowProgram, TheQuitQuestion)
{
    TempDir d;
    std::string dir = unzipped(d);
    StandIn dialog;
    dialog.answer(1, 0);  // Keep going (the Return key)
    XDriver x;
    std::string go = d.at("go");
    pid_t pid = start_program(dir, {"--do", "install"}, with(display_env(), {dialog.env(), "QF_FAKE_HOLD=extract|" + go}));
    unsigned long w = x.window_of(pid);
    ASSERT_NE(w, 0u);
    // The fake tool writes this line when it starts to wait, so from here on the task is certainly
    // running and stays so until the file is written.
    ASSERT_TRUE(wait_for_text(dir + "/logs/task.log", "holding ")) << log_of(dir);

    // Every button but Folder is off while the task runs.
    x.click(w, k_check[0], k_check[1]);
    x.close(w);
    // args() waits for the question, so the click sent before the close has been handled by then
    // as well.
    EXPECT_EQ(dialog.args(1), "--question\n--icon-name=dialog-warning\n--title=Quillfen\n"
                              "--text=A task is running. Quitting stops it; the game you had before stays as it was.\n"
                              "--no-markup\n--ok-label=Keep going\n--cancel-label=Stop and quit\n");
    // Kept going: the install ends, and then the window closes without asking.
    write_text(go, "");
    ASSERT_TRUE(wait_for_text(dir + "/logs/launcher.log", "task install done\n")) << log_of(dir);
    x.close(w);
    EXPECT_EQ(wait_program(pid), 0);
    // Still one call: the second close came after the task had ended.
    EXPECT_EQ(dialog.calls(), 1);
    // The click on Check was dropped, not kept for when the buttons came back on.
    EXPECT_FALSE(contains(log_of(dir), "task check")) << log_of(dir);
    EXPECT_EQ(whole_version(dir), "0.1.8") << installed_versions(dir);
}

struct StopRow {
    const char *task;
    const char *tool;  // the tool that is running when the user quits
};

// GoogleTest finds this by the type of its argument and uses it to name the row in failure
// messages, where it would otherwise print raw bytes.
void PrintTo(const StopRow &row, std::ostream *os) { *os << row.task << " in " << row.tool; }

class StopAndQuit : public ::testing::TestWithParam<StopRow> {};

// "Stop and quit" ends the process at once, with the task anywhere; like a kill, it leaves the
// installation as it was, and the next start clears what the task left.
TEST_P(StopAndQuit, LeavesTheInstallationWhole)
{
    const StopRow &row = GetParam();
    bool update = std::string(row.task) == "update";
    TempDir d;
    // An update needs an installed game to start from, while an install starts from the bare
    // release.
    std::string dir = update ? installed(d) : unzipped(d);
    // The headless run without a task is expected to return 2. The snapshot below must come after
    // it, or the file that it writes would show up as a change.
    EXPECT_EQ(run_program(dir, {"--headless"}), 2);  // the first start writes current.txt
    std::string before = installed_versions(dir);
    StandIn dialog;
    dialog.answer(1, 1);  // Stop and quit (the Escape key)
    XDriver x;
    std::string go = d.at("go");
    pid_t pid = start_program(dir, {"--do", row.task},
                              with(display_env(), {dialog.env(), std::string("QF_FAKE_HOLD=") + row.tool + "|" + go}));
    unsigned long w = x.window_of(pid);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(wait_for_text(dir + "/logs/task.log", "holding ")) << log_of(dir);
    std::string log = read_text(dir + "/logs/task.log");
    // The fake tool logs its own process id after "holding ", which has 8 characters: "holding
    // 4711" gives 4711.
    pid_t tool = atoi(log.c_str() + log.find("holding ") + 8);
    x.close(w);
    EXPECT_EQ(wait_program(pid), 0);
    EXPECT_EQ(dialog.calls(), 1);
    // The tool ended with the launcher.
    EXPECT_TRUE(wait_gone(tool));
    // Written only after the tool was seen to be gone; otherwise its ending could be the result of
    // this file and not of the quit.
    write_text(go, "");
    EXPECT_EQ(installed_versions(dir), before);

    // This start clears what the stopped task left. The versions are compared before and after it,
    // so the cleaning may not touch the installation either.
    EXPECT_EQ(run_program(dir, {"--headless"}), 2);
    EXPECT_EQ(installed_versions(dir), before);
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    // The same task, this time without a hold, must run to its end: being stopped may not block a
    // later attempt.
    EXPECT_EQ(run_program(dir, {"--headless", "--do", row.task}), 0) << log_of(dir);
    EXPECT_EQ(run_program(dir, {"--headless"}), 2);
    EXPECT_EQ(whole_version(dir), update ? "0.2.0" : "0.1.8") << installed_versions(dir);
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

const StopRow k_stop_rows[] = {
    {"install", "extract"},
    {"update", "gen"},
    {"update", "build"},
};

INSTANTIATE_TEST_SUITE_P(Tasks, StopAndQuit, ::testing::ValuesIn(k_stop_rows),
                         [](const ::testing::TestParamInfo<StopRow> &info) {
                             // Gives names such as update_gen. GoogleTest accepts only letters,
                             // digits and underscores here and needs each name to be different, so
                             // a task alone would not do for the two update rows.
                             return std::string(info.param.task) + "_" + info.param.tool;
                         });

TEST(WindowProgram, ClosingDuringPlayLeavesTheGameRunning)
{
    TempDir d;
    std::string dir = installed(d);
    std::string go = d.at("go");
    // A game that writes its process id, waits for the file and then writes "ended". Both names
    // are relative and are looked for in game/ below, so the launcher has to start the game in
    // that folder.
    write_text(dir + "/game/quillfen.exe", "#!/bin/sh\necho $$ > started\nwhile [ ! -e '" + go +
                                               "' ]; do sleep 0.02; done\necho ended > ended\n");
    make_executable(dir + "/game/quillfen.exe");
    StandIn dialog;
    XDriver x;
    pid_t pid = start_program(dir, {"--do", "play"}, with(display_env(), {dialog.env()}));
    unsigned long w = x.window_of(pid);
    ASSERT_NE(w, 0u);
    // Waits for the line feed, so that the number has been written completely before it is read.
    ASSERT_TRUE(wait_for_text(dir + "/game/started", "\n"));
    pid_t game = atoi(read_text(dir + "/game/started").c_str());
    x.close(w);
    EXPECT_EQ(wait_program(pid), 0);
    // While a game runs, closing asks no question, unlike with an install.
    EXPECT_EQ(dialog.calls(), 0);
    EXPECT_TRUE(alive(game));
    write_text(go, "");
    // The game reaches its last line after the launcher has gone, so it was neither killed nor
    // stopped halfway.
    EXPECT_TRUE(wait_for_text(dir + "/game/ended", "ended"));
}

TEST(WindowProgram, AnUpdateRestartsTheLauncher)
{
    TempDir d;
    std::string dir = installed(d);
    StandIn dialog;
    dialog.answer(1, 0);
    XDriver x;
    pid_t pid = start_program(dir, {"--do", "update"}, with(display_env(), {dialog.env()}));
    // Waits for the box that the update shows at its end; the answer prepared above then dismisses
    // it.
    EXPECT_EQ(dialog.args(1), "--info\n--title=Quillfen\n--text=Updated to 0.2.0.\n--no-markup\n--ok-label=OK\n");
    EXPECT_EQ(wait_program(pid), 0);
    EXPECT_EQ(whole_version(dir), "0.2.0") << installed_versions(dir);
    // The new program (the same bytes here, marked 0.2.0) started with "--after" and this one's
    // process id, and opened its window.
    // The old log already begins with that line: the new program's start shows as the move of
    // the old log to launcher.1.log.
    ASSERT_TRUE(wait_for_text(dir + "/logs/launcher.1.log", "task update done\n")) << log_of(dir);
    ASSERT_TRUE(wait_for_text(dir + "/logs/launcher.log", "Quillfen launcher ")) << log_of(dir);
    // Its guardian is a fork of it with the same command line: the program is the one whose
    // parent is not another of them.
    std::string cmdline = dir + "/Quillfen.exe" + std::string(1, '\0') + "--after" + std::string(1, '\0') +
                          std::to_string(pid) + std::string(1, '\0');
    // /proc gives a command line as its arguments, each ended by a zero byte. The whole text is
    // compared, and as it holds the folder and the old process id, no other launcher matches.
    pid_t next = 0;
    for (int i = 0; i < 6000 && next == 0; i++) {
        std::vector<pid_t> found;
        for (const auto &e : fs::directory_iterator("/proc")) {
            if (read_text(e.path().string() + "/cmdline") == cmdline)
                found.push_back(atoi(e.path().filename().c_str()));
        }
        // Say the program is 500 with parent 1 and its guardian 501 with parent 500. Both are
        // found, but the parent of 501 is in the list, so 500 is chosen.
        for (pid_t p : found) {
            std::string status = read_text("/proc/" + std::to_string(p) + "/status");
            // The label with its tab has 6 characters, so the number begins at at + 6. A process
            // that has ended meanwhile has no such line and gets the parent 0.
            size_t at = status.find("PPid:\t");
            pid_t parent = at == std::string::npos ? 0 : atoi(status.c_str() + at + 6);
            if (std::find(found.begin(), found.end(), parent) == found.end())
                next = p;
        }
        if (next == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(next, 0);
    unsigned long w = x.window_of(next);
    ASSERT_NE(w, 0u) << log_of(dir);
    x.close(w);
    // The new launcher was started by the old one and is not our child, so its end can be seen but
    // its exit code cannot be read.
    EXPECT_TRUE(wait_gone(next));
    EXPECT_FALSE(contains(log_of(dir), "still running")) << log_of(dir);
}

}  // namespace
