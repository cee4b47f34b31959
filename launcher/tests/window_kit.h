// Fixtures for the tests of the launcher's window: a private X server (Xvfb) per test process,
// SDL pointed at it with the software renderer, the real program started without waiting, a
// driver that sends it mouse and close events, a stand-in for the desktop's dialog program, and
// pictures compared pixel for pixel with the ones kept in tests/data/window.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

// ":N" of an Xvfb started for this process on first use (ended with the process).
const std::string &test_display();
// Points this process's own SDL at the test display, software renderer.
void use_test_display();
// The environment entries that give a program run the test display.
std::vector<std::string> display_env();

// Starts <dir>/Quillfen.exe as run_program does, without waiting (see wait_program).
pid_t start_program(const std::string &dir, const std::vector<std::string> &args,
                    const std::vector<std::string> &env = {});
// Waits at most a minute until the process is gone (it need not be our child).
bool wait_gone(pid_t pid);
bool alive(pid_t pid);

// Sends X events to the windows of the test display, as a user's mouse and window manager would.
class XDriver {
public:
    XDriver();
    ~XDriver();
    XDriver(const XDriver &) = delete;
    XDriver &operator=(const XDriver &) = delete;
    // The mapped window of the process (found within a minute), or 0.
    unsigned long window_of(pid_t pid);
    // The first top-level window mapped on the display since the driver was made (waited for at
    // most a minute), or 0: whatever showed first, even if it is gone again.
    unsigned long first_mapped();
    // The pointer moves to (x, y) of the window and the left button is pressed and released.
    void click(unsigned long window, int x, int y);
    // The window manager's close request.
    void close(unsigned long window);

private:
    void *display_;
    unsigned long first_mapped_ = 0;
};

// A stand-in for zenity: it records each call's arguments (args(n), from 1) and answers call n
// with answer(n): an exit code and the lines that it prints.
class StandIn {
public:
    StandIn();
    std::string program() const { return dir_ + "/dialog"; }
    std::string env() const { return "QUILLFEN_TEST_DIALOG=" + program(); }
    void answer(int call, int code, const std::vector<std::string> &lines = {});
    int calls() const;
    // The arguments of the call, one per line; waits at most a minute for the call.
    std::string args(int call) const;

private:
    std::string dir_;
};

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;  // rows top first, 3 bytes a pixel
};
Image read_bmp(const std::string &path);
Image read_png(const std::string &path);
void write_png(const std::string &path, const Image &image);
Image flat_image(int w, int h, uint8_t r, uint8_t g, uint8_t b);
// Compares with tests/data/window/<name>.png. "" when every pixel is equal; else what differs
// (the rectangle around the differing pixels and their count), and the picture is written beside
// the kept one as <name>.new.png.
std::string compare_with_kept(const Image &image, const std::string &name);
