#include "core/anki/ProtoWriter.hpp"

#include "core/anki/ExportFailure.hpp"

#include <bit>
#include <cstring>

namespace vellorin {

namespace {

constexpr const char* cutShort = "An options preset in the Anki file is cut short.";
constexpr const char* unreadable = "An options preset in the Anki file could not be read.";

// Reads a varint at `at`, moving it past the value.
std::uint64_t readVarint(std::span<const std::uint8_t> bytes, std::size_t& at) {
    std::uint64_t value = 0;
    for (int index = 0; index < 10; ++index) {
        if (at >= bytes.size()) throw ExportFailure(cutShort);
        std::uint8_t byte = bytes[at++];
        value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * index);
        if ((byte & 0x80) == 0) return value;
    }
    throw ExportFailure(unreadable);
}

} // namespace

ProtoWriter::ProtoWriter(std::span<const std::uint8_t> message, const std::set<std::uint64_t>& dropping) {
    std::size_t at = 0;
    while (at < message.size()) {
        const std::size_t start = at;
        const std::uint64_t tag = readVarint(message, at);
        switch (tag & 7) {
        case 0: readVarint(message, at); break;
        case 1:
            if (message.size() - at < 8) throw ExportFailure(cutShort);
            at += 8;
            break;
        case 2: {
            std::uint64_t length = readVarint(message, at);
            if (length > message.size() - at) throw ExportFailure(cutShort);
            at += static_cast<std::size_t>(length);
            break;
        }
        case 5:
            if (message.size() - at < 4) throw ExportFailure(cutShort);
            at += 4;
            break;
        default: throw ExportFailure(unreadable);
        }
        if (!dropping.contains(tag >> 3)) raw(message.subspan(start, at - start));
    }
}

void ProtoWriter::varint(std::uint64_t value) {
    while (value >= 0x80) {
        buffer.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    buffer.push_back(static_cast<std::uint8_t>(value));
}

void ProtoWriter::field(std::uint64_t number, std::span<const std::uint8_t> bytes) {
    varint(number * 8 + 2);
    varint(bytes.size());
    raw(bytes);
}

void ProtoWriter::float32(float value) {
    std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) buffer.push_back(static_cast<std::uint8_t>(bits >> shift));
}

void ProtoWriter::field(std::uint64_t number, std::span<const float> floats) {
    varint(number * 8 + 2);
    varint(floats.size() * 4);
    for (float value : floats) float32(value);
}

} // namespace vellorin
