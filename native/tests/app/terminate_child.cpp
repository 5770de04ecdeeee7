// Lets an exception escape main, so that the terminate handler Halvoro.exe links reports it.
#include <csignal>
#include <cstdlib>
#include <stdexcept>

int main() {
    // abort() ends the program here rather than in the crash reporting Windows would start.
    std::signal(SIGABRT, [](int) { std::_Exit(3); });
    throw std::runtime_error("no route to the relay");
}
