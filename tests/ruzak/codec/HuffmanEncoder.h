// A test-only Huffman encoder over the decoder's own tree and weight tables, so that both adapt
// alike: bytes outside the tree go out as the escape and their 8-bit value.
#pragma once

#include "packages/ruzak/codec/Huffman.h"

#include "CodecTestUtil.h"

#include <algorithm>
#include <memory>

namespace CodecTest {

inline void PutHuffmanCode(BitWriter& bits, const Tarnvale::Ruzak::HuffmanNode* leaf)
{
    std::vector<uint32_t> code;
    for (const auto* node = leaf; node->parent != nullptr; node = node->parent)
        code.push_back(node->parent->child == node ? 0 : 1);
    std::reverse(code.begin(), code.end());
    for (uint32_t bit : code)
        bits.Put(bit);
}

// The stream of `data` under table `type`, ending with the end symbol when asked.
inline Bytes HuffmanEncode(int type, const Bytes& data, bool endSymbol = true)
{
    using Tarnvale::Ruzak::HuffmanTree;
    auto tree = std::make_unique<HuffmanTree>();
    tree->Build(type);
    BitWriter bits;
    bits.PutBits(uint32_t(type), 8);
    for (uint8_t b : data) {
        if (tree->Leaf(b) == nullptr) {
            PutHuffmanCode(bits, tree->Leaf(HuffmanTree::kEscapeSymbol));
            bits.PutBits(b, 8);
            tree->Insert(b);
        } else {
            PutHuffmanCode(bits, tree->Leaf(b));
        }
        if (tree->IsAdaptive())
            tree->Update(tree->Leaf(b));
    }
    if (endSymbol)
        PutHuffmanCode(bits, tree->Leaf(HuffmanTree::kEndSymbol));
    return bits.Data();
}

} // namespace CodecTest
