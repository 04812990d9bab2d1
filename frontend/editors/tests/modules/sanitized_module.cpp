// A module built with the address sanitizer (see the CMakeLists.txt): its
// runtime ends a program without that runtime when the program loads it.
extern "C" int KytSanitizedModuleAnswer()
{
    return 42;
}
