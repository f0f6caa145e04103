// A minimal protobuf writer: one message built by appending fields. Used for
// the package's media map and for Anki's deck and options-preset blobs.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <vector>

namespace vellorin {

struct ProtoWriter {
    std::vector<std::uint8_t> buffer;

    ProtoWriter() = default;
    // A copy of `message` without the fields whose numbers are in `dropping`;
    // the others are kept byte for byte in their order. Throws ExportFailure
    // "An options preset in the Anki file is cut short." or "... could not be read.".
    ProtoWriter(std::span<const std::uint8_t> message, const std::set<std::uint64_t>& dropping);

    // Base-128, least significant group first.
    void varint(std::uint64_t value);
    // Tag (number × 8 + 2), length, bytes.
    void field(std::uint64_t number, std::span<const std::uint8_t> bytes);
    // Packed little-endian 32-bit floats as one length-delimited field.
    void field(std::uint64_t number, std::span<const float> floats);
    void raw(std::span<const std::uint8_t> bytes) { buffer.insert(buffer.end(), bytes.begin(), bytes.end()); }
    void byte(std::uint8_t value) { buffer.push_back(value); }
    // Four bytes of the float, little-endian.
    void float32(float value);
};

} // namespace vellorin
