// C++ names in the symbol table: namespaces, overloads, a template, a class
// with a constructor and an operator, and a static local.
namespace fw {
namespace crc {

struct Block {
    unsigned words[4];
    Block(unsigned seed);
    unsigned operator[](int at) const;
};

Block::Block(unsigned seed) : words{seed, seed + 1, seed + 2, seed + 3} {}
unsigned Block::operator[](int at) const { return words[at & 3]; }

template <typename T>
T twice(T value) {
    return value + value;
}

template unsigned twice<unsigned>(unsigned);

unsigned mix(unsigned value) { return twice<unsigned>(value) ^ 0x5a5a5a5au; }
unsigned mix(unsigned value, unsigned char salt) { return twice<unsigned char>(salt) + value; }

unsigned counter() {
    static unsigned calls = 7;
    return ++calls;
}

}  // namespace crc
}  // namespace fw

extern "C" const unsigned table[4] __attribute__((section(".rodata.table"))) = {1, 2, 3, 4};

extern "C" void reset_handler() {
    fw::crc::Block block(fw::crc::mix(3u, 'a'));
    volatile unsigned sink = block[fw::crc::counter()] + fw::crc::mix(table[1]);
    (void)sink;
    for (;;) {
    }
}
