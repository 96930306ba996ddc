/*
 * Reads this process's thread count from /proc/self/status and polls it every 10 ms, up to 200
 * times, until it reaches a wanted value.
 */
#include "kit/thread_count.h"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace quil::test {

int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

int threadsSettledAt(int want) {
    int n = threadCount();
    for (int tries = 0; n != want && tries < 200; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = threadCount();
    }
    return n;
}

}  // namespace quil::test
