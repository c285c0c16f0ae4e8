#include <cstdio>

int main() {
    std::puts("Quorvane 0.4.1 — DJ player and internet-radio source client (engine and window not built yet)");
    return 0;
}
