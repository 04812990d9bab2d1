// kytregsvr: registers a module that serves classes in the user's registry
// store (or, with -u, unregisters it), as an installer does. With -t it only
// loads the module and ends: programs that load modules ask it first, so a
// module whose loading ends its process ends this one, not theirs. Exit 0 on
// success, 1 when the module cannot be loaded or refuses, 2 on bad usage.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "classobject.h"

int main(int argc, char** argv)
{
    const bool unregister = argc == 3 && std::strcmp(argv[1], "-u") == 0;
    const bool trial = argc == 3 && std::strcmp(argv[1], "-t") == 0;
    if (argc != 2 && !unregister && !trial) {
        std::fprintf(stderr, "usage: kytregsvr [-u | -t] module\n");
        return 2;
    }
    if (trial) {
        // As the class-object lookup loads it. The process ends at once
        // after: what a module leaves behind at exit is not the question
        // (and a leak checker's report would make a good module look bad).
        if (!::dlopen(argv[2], RTLD_NOW | RTLD_LOCAL)) {
            const char* text = ::dlerror();
            std::fprintf(stderr, "%s\n", text ? text : "unknown error");
            std::fflush(stderr);
            ::_exit(1);
        }
        ::_exit(0);
    }
    std::string error;
    const kyt::HRESULT hr = kyt::RegisterServerModule(argv[argc - 1], unregister, &error);
    if (hr != kyt::S_OK) {
        std::fprintf(stderr, "kytregsvr: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
