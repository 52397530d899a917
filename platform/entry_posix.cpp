#include "platform/entry.hpp"

int main(int argc, char** argv) {
    return kit::program_main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
