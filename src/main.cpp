#include <cstdio>

int main() {
  std::puts("Talvenor v0.1.1");
  return 0;
}
