/*
 * Gives the window tests a private X display and the means to drive and observe programs on it.
 * The server is a function-local static, so whoever first asks for its name starts it, and SDL in
 * this process, the started programs and the X driver all share that one display. A test usually
 * starts a program with display_env(), finds its window by process id, sends it events, and reads
 * the results from files. Waits for windows, processes and dialog calls are polls with an upper
 * bound. Both picture readers produce the same top-down RGB layout, so a BMP shot can be compared
 * with a PNG byte by byte.
 */
#include "window_kit.h"

#include <X11/Xatom.h>
#include <dlfcn.h>
#include <X11/Xlib.h>
#include <errno.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "launcher_kit.h"
#include "test_util.h"

extern char **environ;

namespace {

struct Xvfb {
    pid_t pid = -1;
    std::string display;

    // With -displayfd the server picks a free display itself and writes its number and a line feed
    // once it accepts clients. Reading up to that line feed therefore both learns the number and
    // waits until the server is ready.
    Xvfb()
    {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        pid = fork();
        if (pid == 0) {
            // The server ends with the test process, however that ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(fds[0]);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            char fd[16];
            // The descriptor crosses exec as text. The pipe was made without close-on-exec, so the
            // write end stays open in the server under the same number.
            snprintf(fd, sizeof fd, "%d", fds[1]);
            // -noreset matters because drivers and SDL connect and disconnect between tests:
            // without it the server would reset itself each time its last client left.
            execlp("Xvfb", "Xvfb", "-displayfd", fd, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset",
                   static_cast<char *>(nullptr));
            // Reached when exec failed. _exit skips the exit handlers and stdio buffers copied
            // from the test process, which must not run or be flushed twice.
            _exit(127);
        }
        // The parent's copy of the write end has to go first: while it is open, the loop below
        // would never see end of file if the server failed to start.
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        // A failed fork and a failed exec both end here, as the pipe then closes without a digit
        // having been read.
        if (pid < 0 || number.empty())
            throw std::runtime_error("the window tests need Xvfb (scripts/setup.sh installs it)");
        display = ":" + number;
    }

    ~Xvfb()
    {
        // The check also keeps a pid of -1 away from kill(), which would signal every process it
        // may reach.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

std::string shots_dir() { return WINDOW_SHOTS_DIR; }

}  // namespace

const std::string &test_display()
{
    // Built on the first call and destroyed at normal exit. If the constructor throws, the static
    // stays unbuilt and the next call tries again.
    static Xvfb server;
    return server.display;
}

// SDL2 loads libdbus and Mesa's OpenGL when its video part starts (even for the software
// renderer), and they leave some allocations behind when SDL2 unloads them. Kept loaded, those
// allocations can be named, and the leak checker of the sanitizer build is told that they are
// not ours.
extern "C" const char *__lsan_default_suppressions()
{
    // The leak checker looks this function up by its fixed C name. Each line is a pattern matched
    // against the module, function and source names in a leak's stack.
    return "leak:libdbus-1.so\nleak:libGL.so\nleak:libGLX_mesa.so\nleak:swrast_dri.so\n";
}

// Call this before SDL's video part starts, because SDL chooses its drivers from the environment
// at that point.
void use_test_display()
{
    // RTLD_NODELETE keeps each library mapped even after SDL closes its own handle. The results
    // are ignored, so a machine that lacks one of them simply goes on.
    for (const char *lib : {"libdbus-1.so.3", "libGL.so.1", "libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
        dlopen(lib, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    setenv("DISPLAY", test_display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);
}

std::vector<std::string> display_env()
{
    // A click that arrives with the window's first focus would be taken as the click that focuses it
    // and dropped; a test clicks as soon as the window shows.
    std::vector<std::string> env = {"DISPLAY=" + test_display(), "SDL_VIDEODRIVER=x11", "SDL_RENDER_DRIVER=software",
                                    "SDL_MOUSE_FOCUS_CLICKTHROUGH=1"};
    // The same library allocations in a program that opens a window; there they cannot be named
    // (the library is gone by the leak check), so a sanitizer build checks the window programs
    // for everything but leaks. Its headless runs and this process are checked for leaks too.
    const char *asan = getenv("ASAN_OPTIONS");
    // Appended at the end so that it overrides an earlier detect_leaks and keeps the other
    // options: "halt_on_error=1" becomes "ASAN_OPTIONS=halt_on_error=1:detect_leaks=0".
    if (asan)
        env.push_back(std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0");
    return env;
}

pid_t start_program(const std::string &dir, const std::vector<std::string> &args, const std::vector<std::string> &env)
{
    return start_program_with(dir, args, {env});
}

// Asking has a side effect: a child that has ended is reaped here, and its exit status cannot be
// collected afterwards. For a process that is not our child waitpid fails, and /proc decides.
bool alive(pid_t pid)
{
    // A child of ours that ended but was not reaped yet counts as gone.
    int st;
    if (waitpid(pid, &st, WNOHANG) == pid)
        return false;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::string stat = read_text(path);
    if (stat == "<missing>")
        return false;
    // The line reads "pid (name) state ...", and the name may itself hold spaces and parentheses,
    // so the last ')' is the one that counts. In "812 (a) b) Z 1" the state is two characters
    // after it. A zombie of another parent thus counts as gone too.
    size_t paren = stat.rfind(')');
    return !(paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z');
}

bool wait_gone(pid_t pid)
{
    // 6000 rounds of 10 ms make the minute; the time spent in alive() comes on top.
    for (int i = 0; i < 6000; i++) {
        if (!alive(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// ---- the X driver

// Windows come and go while the driver looks at them (a program under test quits, a dialog
// closes): a request about a window that is already gone then fails, and the driver reads that as
// "not found", where the default handler would end the whole test program.
static int ignore_x_errors(Display *, XErrorEvent *) { return 0; }

XDriver::XDriver()
{
    display_ = XOpenDisplay(test_display().c_str());
    if (!display_)
        throw std::runtime_error("cannot open the test display");
    // The handler belongs to the whole process, not to this connection, and stays set after the
    // driver is destroyed.
    XSetErrorHandler(ignore_x_errors);
    Display *d = static_cast<Display *>(display_);
    // Away from every window: where the pointer rests must not light up a button in a picture.
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 0, 0);
    // Every top-level window that is mapped from now on is told of, however briefly it shows.
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    // Waits until the server has handled the requests above. Otherwise a program started right
    // after the constructor could map its window before the event selection is in force.
    XSync(d, False);
}

XDriver::~XDriver() { XCloseDisplay(static_cast<Display *>(display_)); }

// Looks at the direct children of the root, which is where top-level windows are on a display
// without a window manager, and compares their _NET_WM_PID. 3000 rounds of 20 ms make the minute.
unsigned long XDriver::window_of(pid_t pid)
{
    Display *d = static_cast<Display *>(display_);
    Atom wm_pid = XInternAtom(d, "_NET_WM_PID", False);
    for (int attempt = 0; attempt < 3000; attempt++) {
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) {
            for (unsigned i = 0; i < n && !found; i++) {
                Atom type;
                int format;
                unsigned long count, after;
                unsigned char *data = nullptr;
                // Xlib hands out 32-bit properties as an array of long, whatever the size of long,
                // hence the cast below. A window without the property also returns Success, but
                // with no data.
                if (XGetWindowProperty(d, kids[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                                       &data) == Success &&
                    data && count == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long *>(data)) == pid) {
                    XWindowAttributes a;
                    // The process id can be set before the window shows; a window that is not
                    // viewable yet is left for a later round.
                    if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable)
                        found = kids[i];
                }
                if (data)
                    XFree(data);
            }
            if (kids)
                XFree(kids);
        }
        if (found)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

// Reads the map events queued on this connection since the constructor, so a window that has
// vanished meanwhile still counts. The first one found is remembered, and later calls return it
// again.
unsigned long XDriver::first_mapped()
{
    Display *d = static_cast<Display *>(display_);
    for (int attempt = 0; attempt < 3000 && !first_mapped_; attempt++) {
        // XPending is asked first because XNextEvent blocks without a limit when the queue is
        // empty.
        while (!first_mapped_ && XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapNotify && e.xmap.event == DefaultRootWindow(d))
                first_mapped_ = e.xmap.window;
        }
        if (!first_mapped_)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return first_mapped_;
}

// The events are synthetic and the server's real pointer stays where it is. The motion goes first,
// so that the program has the position before the press arrives.
void XDriver::click(unsigned long window, int x, int y)
{
    Display *d = static_cast<Display *>(display_);
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xmotion.type = MotionNotify;
    e.xmotion.window = window;
    e.xmotion.root = DefaultRootWindow(d);
    e.xmotion.x = x;
    e.xmotion.y = y;
    e.xmotion.same_screen = True;
    XSendEvent(d, window, True, PointerMotionMask, &e);
    for (int type : {ButtonPress, ButtonRelease}) {
        memset(&e, 0, sizeof e);
        e.xbutton.type = type;
        e.xbutton.window = window;
        e.xbutton.root = DefaultRootWindow(d);
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.button = Button1;
        e.xbutton.same_screen = True;
        XSendEvent(d, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
    }
    XSync(d, False);
}

void XDriver::close(unsigned long window)
{
    Display *d = static_cast<Display *>(display_);
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // An empty event mask delivers the message to the client that created the window, whatever
    // events it has selected.
    XSendEvent(d, window, False, NoEventMask, &e);
    XSync(d, False);
}

// ---- the stand-in dialog program

StandIn::StandIn()
{
    static TempDir root;
    static int n = 0;
    dir_ = root.at("dialog" + std::to_string(++n));
    // The script takes its call number from the file "calls". The arguments are written under a
    // temporary name and renamed, so args() cannot read half of them, and "calls" is raised only
    // after that. Without an answer file the exit code is 1, the same as a cancelled dialog.
    write_text(dir_ + "/dialog", "#!/bin/sh\n"
                                 "dir='" + dir_ + "'\n"
                                 "n=$(( $(cat \"$dir/calls\" 2>/dev/null || echo 0) + 1 ))\n"
                                 "printf '%s\\n' \"$@\" > \"$dir/args.$n.tmp\"\n"
                                 "mv \"$dir/args.$n.tmp\" \"$dir/args.$n\"\n"
                                 "echo $n > \"$dir/calls\"\n"
                                 "code=1\n"
                                 "if [ -f \"$dir/answer.$n\" ]; then\n"
                                 "  code=$(head -n 1 \"$dir/answer.$n\")\n"
                                 "  tail -n +2 \"$dir/answer.$n\"\n"
                                 "fi\n"
                                 "exit $code\n");
    make_executable(dir_ + "/dialog");
}

// Must run before the call it is for, since the script looks for the file when it is called.
// answer(2, 0, {"/a"}) writes "0" and "/a" on two lines of answer.2: the first becomes the exit
// code, the rest is printed.
void StandIn::answer(int call, int code, const std::vector<std::string> &lines)
{
    std::string text = std::to_string(code) + "\n";
    for (const std::string &l : lines)
        text += l + "\n";
    write_text(dir_ + "/answer." + std::to_string(call), text);
}

// Does not wait. As the script renames the arguments before it raises the count, args(n) may
// return a moment before calls() reaches n.
int StandIn::calls() const
{
    std::string n = read_text(dir_ + "/calls");
    return n == "<missing>" ? 0 : atoi(n.c_str());
}

std::string StandIn::args(int call) const
{
    std::string path = dir_ + "/args." + std::to_string(call);
    for (int i = 0; i < 6000; i++) {
        std::string text = read_text(path);
        if (text != "<missing>")
            return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A text instead of an exception, so that the caller's comparison fails and shows which call
    // did not come.
    return "<no call " + std::to_string(call) + ">";
}

// ---- pictures

Image read_bmp(const std::string &path)
{
    // A missing file reads as "<missing>", which is shorter than the 54 header bytes and so gives
    // the empty image (w is 0).
    std::string d = read_text(path);
    Image img;
    if (d.size() < 54 || d[0] != 'B' || d[1] != 'M')
        return img;
    // Little-endian, whatever the host. The step through uint8_t keeps a byte above 127 from being
    // sign-extended where char is signed.
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(d[at])) | static_cast<uint32_t>(static_cast<uint8_t>(d[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(d[at + 2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d[at + 3])) << 24;
    };
    uint32_t offset = u32(10);
    int w = static_cast<int>(u32(18)), h = static_cast<int>(u32(22));
    int bits = static_cast<uint8_t>(d[28]) | static_cast<uint8_t>(d[29]) << 8;
    // BMP rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes of pixels and a
    // row of 16.
    size_t row = (static_cast<size_t>(w) * 3 + 3) & ~static_cast<size_t>(3);
    // A BMP stored top-down has a negative height and is refused here, as is a file too short for
    // its rows.
    if (bits != 24 || w <= 0 || h <= 0 || offset + row * static_cast<size_t>(h) > d.size())
        return img;
    img.w = w;
    img.h = h;
    img.rgb.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    for (int y = 0; y < h; y++) {
        // The file holds the bottom row first, so output row 0 is read from file row h - 1. Each
        // pixel is stored blue, green, red and is turned round below.
        const char *src = d.data() + offset + static_cast<size_t>(h - 1 - y) * row;
        for (int x = 0; x < w; x++) {
            uint8_t *p = &img.rgb[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3];
            p[0] = static_cast<uint8_t>(src[3 * x + 2]);
            p[1] = static_cast<uint8_t>(src[3 * x + 1]);
            p[2] = static_cast<uint8_t>(src[3 * x]);
        }
    }
    return img;
}

Image read_png(const std::string &path)
{
    Image img;
    png_image p;
    memset(&p, 0, sizeof p);
    p.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&p, path.c_str()))
        return img;
    // Set between the two read calls, so libpng converts whatever the file holds to plain RGB.
    // PNG_IMAGE_SIZE below depends on it too.
    p.format = PNG_FORMAT_RGB;
    img.w = static_cast<int>(p.width);
    img.h = static_cast<int>(p.height);
    img.rgb.resize(PNG_IMAGE_SIZE(p));
    // A picture that breaks off returns the empty image, not one with a size and half its pixels.
    if (!png_image_finish_read(&p, nullptr, img.rgb.data(), 0, nullptr))
        return Image{};
    return img;
}

void write_png(const std::string &path, const Image &image)
{
    png_image p;
    memset(&p, 0, sizeof p);
    p.version = PNG_IMAGE_VERSION;
    p.width = static_cast<png_uint_32>(image.w);
    p.height = static_cast<png_uint_32>(image.h);
    p.format = PNG_FORMAT_RGB;
    // A row stride of 0 means rows without padding, which is how Image keeps them; rgb must hold w
    // * h * 3 bytes.
    if (!png_image_write_to_file(&p, path.c_str(), 0, image.rgb.data(), 0, nullptr))
        throw std::runtime_error("cannot write " + path + ": " + p.message);
}

Image flat_image(int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    Image img;
    img.w = w;
    img.h = h;
    img.rgb.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    for (size_t i = 0; i < img.rgb.size(); i += 3) {
        img.rgb[i] = r;
        img.rgb[i + 1] = g;
        img.rgb[i + 2] = b;
    }
    return img;
}

// The kept picture is only read here. To accept a change, the .new.png has to be put in its place
// by hand. A width of 0 is the readers' mark for a picture that could not be read.
std::string compare_with_kept(const Image &image, const std::string &name)
{
    std::string kept = shots_dir() + "/" + name + ".png";
    std::string fresh = shots_dir() + "/" + name + ".new.png";
    Image want = read_png(kept);
    std::string why;
    if (image.w == 0) {
        return "no picture to compare";
    } else if (want.w == 0) {
        why = "there is no kept picture " + kept;
    } else if (want.w != image.w || want.h != image.h) {
        why = "the picture is " + std::to_string(image.w) + " x " + std::to_string(image.h) + ", the kept one " +
              std::to_string(want.w) + " x " + std::to_string(want.h);
    } else {
        // The rectangle starts inside out, so the first differing pixel sets all four sides.
        // Differences at (3, 5) and (7, 2) give a count of 2 and the rectangle (3, 2) to (7, 5).
        int x0 = image.w, y0 = image.h, x1 = -1, y1 = -1;
        long count = 0;
        for (int y = 0; y < image.h; y++) {
            for (int x = 0; x < image.w; x++) {
                size_t at = (static_cast<size_t>(y) * static_cast<size_t>(image.w) + static_cast<size_t>(x)) * 3;
                if (memcmp(&image.rgb[at], &want.rgb[at], 3) != 0) {
                    count++;
                    x0 = std::min(x0, x);
                    y0 = std::min(y0, y);
                    x1 = std::max(x1, x);
                    y1 = std::max(y1, y);
                }
            }
        }
        if (count == 0) {
            // Removes what an earlier failed run left, so a .new.png beside a kept picture means
            // that its last comparison failed.
            remove(fresh.c_str());
            return "";
        }
        why = std::to_string(count) + " pixels differ from " + kept + " in the rectangle (" + std::to_string(x0) + ", " +
              std::to_string(y0) + ") to (" + std::to_string(x1) + ", " + std::to_string(y1) + ")";
    }
    write_png(fresh, image);
    return why + "; the new picture is " + fresh;
}
