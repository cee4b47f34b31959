// The process entry of quillfen_xlate: hands the arguments, without the program name, to the
// translator and returns its exit code.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "Xlate.h"

int main(int argc, char** argv) {
#ifdef _WIN32
    // Line ends are written explicitly; the streams must not translate them again.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    Xlate::Services services;
    services.Err = &std::cerr;
    services.PrintStack = std::getenv("QUILLFEN_XLATE_STACK") != nullptr;
    return Xlate::Main(args, std::cin, std::cout, std::cerr, services);
}
