// kytregsvr: registers a module that serves classes in the user's registry
// store (or, with -u, unregisters it), as an installer does. Exit 0 on
// success, 1 when the module cannot be loaded or refuses, 2 on bad usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "classobject.h"

int main(int argc, char** argv)
{
    const bool unregister = argc == 3 && std::strcmp(argv[1], "-u") == 0;
    if (argc != 2 && !unregister) {
        std::fprintf(stderr, "usage: kytregsvr [-u] module\n");
        return 2;
    }
    std::string error;
    const kyt::HRESULT hr = kyt::RegisterServerModule(argv[argc - 1], unregister, &error);
    if (hr != kyt::S_OK) {
        std::fprintf(stderr, "kytregsvr: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
