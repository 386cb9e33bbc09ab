// Huffman.cpp - adaptive Huffman decoding with a 7-bit quick table.
#include "packages/ruzak/codec/Huffman.h"

#include <bit>
#include <initializer_list>
#include <cstring>

namespace Tarnvale::Ruzak {

namespace {

// Turns a bit stream into bytes by walking a Huffman tree that can change while it decodes.
// HuffmanDecode sets up a HuffmanDecoder, whose Run reads the table number, builds the tree and
// then loops: Symbol finds the next leaf, an escape inserts a new byte, and an adaptive tree is
// updated once a byte is written. List order and tree shape are tied together, since a branch
// stores just its first child and finds the second as that child's list neighbour. A change of
// shape raises the generation, which makes older quick-table entries stale without clearing them.
constexpr int kQuickBits = HuffmanTree::kQuickBits;
constexpr uint32_t kQuickSize = 1u << kQuickBits;

bool InTable(int type, int b)
{
    switch (type) {
    case 0:
        return b == 0x00 || b == 0xFF;
    case 1:
    case 3:
        return true;
    case 2:
        return b == 0x09 || b == 0x0A || b == 0x0D || (b >= 0x20 && b <= 0x7E);
    case 4:
        return b <= 0x0F;
    case 5:
        return b <= 0x3F;
    case 6:
        return b <= 0x07 || (b >= 0x40 && b <= 0x47) || b == 0x80 || b == 0x81;
    case 7:
        return b <= 0x0F || (b >= 0x40 && b <= 0x4F) || b == 0x80 || b == 0x81;
    case 8:
        return b <= 0x1F || (b >= 0x40 && b <= 0x5F) || b == 0x80 || b == 0x81;
    default:
        return false;
    }
}

// Build takes a weight of 0 as "not in the table", so a held byte must weigh at least 1.
uint8_t AtLeastOne(unsigned value)
{
    return uint8_t(value == 0 ? 1 : value);
}

} // namespace

uint8_t HuffmanWeight(int type, int b)
{
    if (!InTable(type, b))
        return 0;
    switch (type) {
    case 0:
        return b == 0x00 ? 10 : 2;
    case 1:
        // 0x00 gives 255, 0x07 with three bits set gives 31, and 0xFF would give 0 and is lifted
        // to 1.
        return AtLeastOne(255u >> std::popcount(unsigned(b)));
    case 2:
        if (b == ' ')
            return 255;
        if (b >= 'a' && b <= 'z')
            return 32;
        if ((b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == 0x0A || b == 0x0D)
            return 8;
        return 2;
    case 3:
        return 1;
    default:
        if (b == 0x80)
            return 16;
        if (b == 0x81)
            return 2;
        // The mask folds 0x40 and up onto the low range: 0x43 becomes 3 and weighs 128 >> 3 = 16,
        // just as 0x03 does, while 0x08 gets the minimum of 1.
        return AtLeastOne((b & 0x3F) < 8 ? 128u >> (b & 0x3F) : 0);
    }
}

HuffmanNode* HuffmanTree::NewNode(uint16_t symbol, uint32_t weight)
{
    // Callers guarantee the room: Build needs at most 258 leaves and 257 branches, exactly
    // kMaxNodes, and Insert checks before it takes two.
    HuffmanNode* node = &nodes_[used_++];
    *node = {nullptr, nullptr, nullptr, nullptr, weight, symbol};
    return node;
}

void HuffmanTree::Unlink(HuffmanNode* node)
{
    (node->prev ? node->prev->next : head_) = node->next;
    (node->next ? node->next->prev : tail_) = node->prev;
    node->prev = node->next = nullptr;
}

void HuffmanTree::InsertBefore(HuffmanNode* node, HuffmanNode* before)
{
    if (before == nullptr) {
        node->prev = tail_;
        node->next = nullptr;
        (tail_ ? tail_->next : head_) = node;
        tail_ = node;
        return;
    }
    node->next = before;
    node->prev = before->prev;
    (before->prev ? before->prev->next : head_) = node;
    before->prev = node;
}

void HuffmanTree::PushFront(HuffmanNode* node)
{
    // On an empty list head_ is null, which InsertBefore takes as "append", so both ends are set.
    InsertBefore(node, head_);
}

void HuffmanTree::PlaceByWeight(HuffmanNode* node, HuffmanNode* from)
{
    // A tie with the heaviest goes behind it, while other ties go in front of their equals. This
    // order decides the codes, so changing it would decode the same stream differently.
    if (node->weight >= largest_) {
        largest_ = node->weight;
        InsertBefore(node, nullptr);
        return;
    }
    HuffmanNode* before = from;
    while (before != nullptr && before->weight < node->weight)
        before = before->next;
    InsertBefore(node, before);
}

void HuffmanTree::Build(int type)
{
    used_ = 0;
    head_ = tail_ = nullptr;
    largest_ = 0;
    std::memset(leaves_, 0, sizeof leaves_);
    std::memset(quick_, 0, sizeof quick_);
    for (int b = 0; b < 256; ++b) {
        uint8_t weight = HuffmanWeight(type, b);
        if (weight == 0)
            continue;
        leaves_[b] = NewNode(uint16_t(b), weight);
        PlaceByWeight(leaves_[b], head_);
    }
    // The escape is pushed last and so becomes the head, with the end symbol right behind it.
    for (uint16_t symbol : {kEndSymbol, kEscapeSymbol}) {
        leaves_[symbol] = NewNode(symbol, 1);
        PushFront(leaves_[symbol]);
    }
    // Pair neighbours from the light end; each pair's parent goes to its place by weight.
    HuffmanNode* first = head_;
    // For table 0 the list starts as escape 1, end 1, 0xFF 2, 0x00 10. The first pair makes a 2
    // placed before 0xFF, those two make a 4, and 4 + 10 makes the root 14. Byte 0x00 thus has the
    // one-bit code 1, and 0xFF the code 01.
    while (first != nullptr && first->next != nullptr) {
        HuffmanNode* second = first->next;
        HuffmanNode* parent = NewNode(0, first->weight + second->weight);
        parent->child = first;
        first->parent = second->parent = parent;
        // A parent is never lighter than its second child, so the search can start behind the pair
        // and leaves the two adjacent.
        PlaceByWeight(parent, second->next);
        // Read after the parent is placed, because the parent itself may now be the next node to
        // pair.
        first = second->next;
    }
    adaptive_ = type == 0;
    // Cleared quick entries carry generation 0, so starting at 1 makes them all stale.
    generation_ = 1;
}

// Swaps two nodes in both list and tree; their subtrees move along because their own child
// pointers stay. Neither may be the root, as both parents are dereferenced.
void HuffmanTree::Exchange(HuffmanNode* node, HuffmanNode* later)
{
    // `later` takes the node's place in the list and the node takes the place of `later`.
    HuffmanNode* after = later->next;
    Unlink(later);
    InsertBefore(later, node);
    Unlink(node);
    InsertBefore(node, after);

    HuffmanNode* nodeParent = node->parent;
    HuffmanNode* laterParent = later->parent;
    // For siblings the shared parent must point at whichever is now first in the list, or
    // child->next would leave the pair.
    if (nodeParent->child == node)
        nodeParent->child = later;
    else if (nodeParent == laterParent && nodeParent->child == later)
        nodeParent->child = node;
    if (laterParent != nodeParent && laterParent->child == later)
        laterParent->child = node;
    node->parent = laterParent;
    later->parent = nodeParent;
    ++generation_;
}

void HuffmanTree::Update(HuffmanNode* node)
{
    // After an exchange node->parent is the new parent, so the increments continue along the path
    // the node has moved to.
    for (; node != nullptr; node = node->parent) {
        uint32_t weight = ++node->weight;
        HuffmanNode* last = nullptr;
        // Nodes lighter than the new weight are those that equalled the old one. With weights 1,
        // 1, 1, 2, raising the first to 2 swaps it with the third, which keeps the list ascending
        // with a single exchange.
        for (HuffmanNode* next = node->next; next != nullptr && next->weight < weight; next = next->next)
            last = next;
        if (last != nullptr)
            Exchange(node, last);
    }
}

bool HuffmanTree::Insert(uint8_t value)
{
    HuffmanNode* lightest = head_;
    if (leaves_[value] != nullptr || used_ + 2 > kMaxNodes || lightest->child != nullptr)
        return false;
    // The lightest leaf becomes a branch over a copy of itself and the new byte's leaf.
    HuffmanNode* moved = NewNode(lightest->symbol, lightest->weight);
    HuffmanNode* added = NewNode(value, 0);
    // The new leaf ends up at the head with the copy behind it, so the pair is adjacent and the
    // new byte takes bit 0.
    PushFront(moved);
    PushFront(added);
    moved->parent = added->parent = lightest;
    lightest->child = added;
    // The old node is now a branch, so the leaf table must point at the copy.
    leaves_[moved->symbol] = moved;
    leaves_[value] = added;
    ++generation_;
    Update(added);
    // The new byte should end with weight 2 in either mode: an adaptive tree gets its second
    // increment from Run after the byte is written.
    if (!adaptive_)
        Update(added);
    return true;
}

namespace {

// Least significant bit first; reading past the input yields zeros and marks the overrun.
class BitReader {
public:
    BitReader(const uint8_t* in, uint32_t size) : in_(in), bits_(uint64_t(size) * 8) {}

    uint32_t Bit()
    {
        if (pos_ >= bits_) {
            overrun_ = true;
            ++pos_;
            return 0;
        }
        uint32_t bit = (in_[pos_ >> 3] >> (pos_ & 7)) & 1;
        ++pos_;
        return bit;
    }

    uint32_t Bits(int count)
    {
        uint32_t value = 0;
        // The first bit read is the lowest, the same order in which Peek7 and WalkFromRoot form a
        // table index.
        for (int i = 0; i < count; ++i)
            value |= Bit() << i;
        return value;
    }

    // The next 7 bits without consuming them; bits past the input read as zeros.
    uint32_t Peek7() const
    {
        uint32_t value = 0;
        for (int i = 0; i < kQuickBits; ++i) {
            uint64_t at = pos_ + i;
            if (at < bits_)
                value |= uint32_t((in_[at >> 3] >> (at & 7)) & 1) << i;
        }
        return value;
    }

    void Skip(int count)
    {
        // Ending exactly at the last bit is no overrun; only bits taken beyond it are.
        pos_ += count;
        if (pos_ > bits_)
            overrun_ = true;
    }

    bool Overrun() const { return overrun_; }

private:
    const uint8_t* in_;
    uint64_t bits_;
    uint64_t pos_ = 0;
    bool overrun_ = false;
};

class HuffmanDecoder {
public:
    HuffmanDecoder(const uint8_t* in, uint32_t inSize, bool useQuickTable)
        : reader_(in, inSize), useQuick_(useQuickTable) {}

    bool Run(uint8_t* out, uint32_t* outSize);

private:
    uint16_t Symbol();
    uint16_t Walk(HuffmanNode* node)
    {
        // Ends even past the input, since the zeros read there follow first children down to a
        // leaf.
        while (node->child != nullptr)
            node = reader_.Bit() ? node->child->next : node->child;
        return node->symbol;
    }
    uint16_t WalkFromRoot();

    HuffmanTree tree_;
    BitReader reader_;
    bool useQuick_;
};

// Decodes one symbol bit by bit and records the result in the quick table for the current
// generation.
uint16_t HuffmanDecoder::WalkFromRoot()
{
    HuffmanNode* node = tree_.Root();
    HuffmanNode* atQuickDepth = nullptr;
    uint32_t code = 0;
    uint32_t length = 0;
    while (node->child != nullptr) {
        uint32_t bit = reader_.Bit();
        node = bit ? node->child->next : node->child;
        if (length < kQuickBits)
            code |= bit << length;
        ++length;
        if (length == kQuickBits)
            atQuickDepth = node;
    }
    uint32_t generation = tree_.Generation();
    HuffmanQuickEntry* quick = tree_.QuickTable();
    if (length <= kQuickBits) {
        // The bits above a short code belong to the next symbol, so every index that ends in the
        // code gets the entry. A 5-bit code of value 5 fills 5, 37, 69 and 101.
        for (uint32_t index = code; index < kQuickSize; index += 1u << length)
            quick[index] = {generation, length, node->symbol, nullptr};
    } else {
        // A length above 7 marks the entry as partial: Symbol skips 7 bits and walks on from the
        // stored node.
        quick[code] = {generation, length, 0, atQuickDepth};
    }
    return node->symbol;
}

uint16_t HuffmanDecoder::Symbol()
{
    if (!useQuick_)
        return Walk(tree_.Root());
    const HuffmanQuickEntry& entry = tree_.QuickTable()[reader_.Peek7()];
    // A stale entry may hold an old code or node, so the full walk decodes the symbol and
    // refreshes the entry.
    if (entry.generation != tree_.Generation())
        return WalkFromRoot();
    if (entry.bits <= kQuickBits) {
        reader_.Skip(int(entry.bits));
        return entry.symbol;
    }
    reader_.Skip(kQuickBits);
    return Walk(entry.node);
}

bool HuffmanDecoder::Run(uint8_t* out, uint32_t* outSize)
{
    uint32_t capacity = *outSize;
    uint32_t type = reader_.Bits(8);
    if (reader_.Overrun() || type >= uint32_t(kHuffmanTableCount))
        return false;
    tree_.Build(int(type));
    uint32_t written = 0;
    for (;;) {
        uint16_t symbol = Symbol();
        if (symbol == HuffmanTree::kEscapeSymbol) {
            uint8_t value = uint8_t(reader_.Bits(8));
            if (reader_.Overrun() || !tree_.Insert(value))
                return false;
            symbol = value;
        }
        // Checked before the symbol is used, so neither a byte nor an end symbol made of padding
        // zeros is accepted.
        if (reader_.Overrun())
            return false;
        if (symbol == HuffmanTree::kEndSymbol)
            break;
        out[written++] = uint8_t(symbol);
        // A full output ends decoding without an end symbol. The count is stored only on success,
        // though a failed call may have written bytes.
        if (written == capacity)
            break;
        if (tree_.IsAdaptive())
            tree_.Update(tree_.Leaf(symbol));
    }
    *outSize = written;
    return true;
}

} // namespace

bool HuffmanDecode(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize, bool useQuickTable)
{
    // Run compares with the capacity only after writing a byte, so it needs room for at least one.
    if (*outSize == 0)
        return true;
    // The whole state, tree and quick table, lives in the call: about 24 KiB of stack, no heap.
    HuffmanDecoder decoder(in, inSize, useQuickTable);
    return decoder.Run(out, outSize);
}

bool HuffmanDecompress(uint8_t* out, uint32_t* outSize, const uint8_t* in, uint32_t inSize)
{
    return HuffmanDecode(out, outSize, in, inSize, true);
}

} // namespace Tarnvale::Ruzak
