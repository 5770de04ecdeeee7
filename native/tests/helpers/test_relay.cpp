// A stand-in relay client for the tunnel tests: whatever its arguments, it runs until it
// is ended, as the real one does.
#include <chrono>
#include <thread>

int main() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}
