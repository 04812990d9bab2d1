// A module whose loading ends the process that loads it, as a module built
// against a sanitizer runtime the loading program lacks does: its start-up
// exits at once.
#include <unistd.h>

namespace {

__attribute__((constructor)) void EndTheLoadingProcess()
{
    ::_exit(3);
}

} // namespace
