// The two AI card features that ask the tutor service for text about a card:
// rewordings of its spoken question, and a memory hook. Each holds the client
// it asks through and throws the client's Failure unchanged.
#pragma once

#include "core/collection/ReviewBundle.hpp"
#include "core/tutor/MnemonicText.hpp"
#include "live/client/VeruduvaClient.hpp"

#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>
#include <vector>

namespace vellorin {

struct VariantGenerator {
    std::shared_ptr<VeruduvaClient> client;

    // The service's variants of the card's question, as it sent them;
    // `language` is the question's language when known.
    QCoro::Task<std::vector<std::string>> generateValidated(BundleCard card, std::optional<std::string> language) const;
};

struct MnemonicGenerator {
    using Context = MnemonicContext;

    std::shared_ptr<VeruduvaClient> client;

    // One hook for the card of `context`, trimmed; it may be empty.
    QCoro::Task<std::string> write(Context context) const;

    static Context context(const BundleCard& card, const Store& store, std::vector<std::string> avoid,
                           std::optional<std::string> image) {
        return MnemonicText::context(card, store, std::move(avoid), std::move(image));
    }
    static std::string plainText(std::string_view html) { return MnemonicText::plainText(html); }
    static std::string spoken(std::string_view text) { return MnemonicText::spoken(text); }
};

} // namespace vellorin
