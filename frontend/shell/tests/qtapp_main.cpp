// The shared offscreen QApplication of front-end tests (kyt_add_test's QT
// option takes it directly).
#include "../../../cmake/qt_test_main.cpp"
