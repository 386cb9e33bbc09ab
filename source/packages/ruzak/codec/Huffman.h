// Huffman.h - the adaptive Huffman decoder behind compression type 0x01.
//
// The stream's first byte names one of nine initial weight tables; the tree is built from it, an
// escape symbol adds a new byte value to the tree, and for table 0 the tree adapts after every byte.
// Bits are read from each byte's least significant bit up.
//
// The weight tables follow one rule, chosen once (HuffmanWeight): which bytes a table holds is
// fixed by the format; the weight of a held byte b is
//   table 0: 10 for 0x00, 2 for 0xFF;
//   table 1: 255 >> popcount(b), at least 1 (binary data, sparse bits first);
//   table 2: 255 for space, 32 for a-z, 8 for A-Z, 0-9, LF and CR, 2 for the rest (text);
//   table 3: 1 (every byte alike);
//   tables 4-8: 128 >> (b & 0x3F), at least 1, for sample bytes; 16 for 0x80, 2 for 0x81 (sound).
#pragma once

#include <cstdint>

namespace Tarnvale::Ruzak {

constexpr int kHuffmanTableCount = 9;

// The initial weight of byte `value` in table `type`; 0 when the byte starts outside the tree.
uint8_t HuffmanWeight(int type, int value);

struct HuffmanNode {
    HuffmanNode* prev;    // neighbours in the weight list
    HuffmanNode* next;
    HuffmanNode* parent;
    HuffmanNode* child;   // first child; the second is child->next; null for a leaf
    uint32_t weight;
    uint16_t symbol;
};

// One entry of the quick table: a code of up to 7 bits resolved at once, or the node reached after
// the first 7 bits of a longer one. Valid only while its generation is the tree's.
struct HuffmanQuickEntry {
    uint32_t generation;
    uint32_t bits;
    uint16_t symbol;
    HuffmanNode* node;
};

// The tree with its weight list (ascending, the root last), its leaf table and its quick table.
// Shared by the decoder and by whatever must produce streams for it, so that both adapt alike.
class HuffmanTree {
public:
    static constexpr int kQuickBits = 7;
    static constexpr int kMaxNodes = 515;
    static constexpr int kSymbolCount = 258;
    static constexpr uint16_t kEndSymbol = 256;
    static constexpr uint16_t kEscapeSymbol = 257;

    // Builds the tree of table `type` (0-8); table 0 makes the tree adaptive.
    void Build(int type);
    // Adds byte `value` below the lightest node; false when it is already in the tree or when no
    // node is left.
    bool Insert(uint8_t value);
    // Adds 1 to the weight of `node` and of each ancestor, keeping the weight list sorted.
    void Update(HuffmanNode* node);

    HuffmanNode* Root() const { return tail_; }
    HuffmanNode* Leaf(int symbol) const { return leaves_[symbol]; }
    bool IsAdaptive() const { return adaptive_; }
    // Grows with every change of the tree's shape.
    uint32_t Generation() const { return generation_; }
    // Indexed by the next 7 bits of the stream; emptied by Build.
    HuffmanQuickEntry* QuickTable() { return quick_; }

private:
    HuffmanNode* NewNode(uint16_t symbol, uint32_t weight);
    void Unlink(HuffmanNode* node);
    void InsertBefore(HuffmanNode* node, HuffmanNode* before);
    void PushFront(HuffmanNode* node);
    // Puts `node` at the end when it is as heavy as the heaviest so far, else before the first node
    // from `from` on whose weight is at least its own.
    void PlaceByWeight(HuffmanNode* node, HuffmanNode* from);
    void Exchange(HuffmanNode* node, HuffmanNode* later);

    HuffmanNode nodes_[kMaxNodes];
    int used_ = 0;
    HuffmanNode* head_ = nullptr;
    HuffmanNode* tail_ = nullptr;
    HuffmanNode* leaves_[kSymbolCount];
    uint32_t largest_ = 0;  // the heaviest weight placed so far, while building
    bool adaptive_ = false;
    uint32_t generation_ = 0;
    HuffmanQuickEntry quick_[1 << kQuickBits];
};

// Decodes until the end symbol or until the output is full; the quick table only speeds it up.
// Fails for a table above 8, an escape of a byte already in the tree, and a stream that runs past
// its input.
bool HuffmanDecode(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize, bool useQuickTable);

// Decoder stage (see CodecStage.h), with the quick table.
bool HuffmanDecompress(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize);

} // namespace Tarnvale::Ruzak
