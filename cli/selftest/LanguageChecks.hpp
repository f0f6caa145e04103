// tutortest's language checks: a card's question and answer languages told
// from its words on fixed sample cards, the recognizers a walk expects on
// this machine, and how the collection's walkable cards split by language pair.
#pragma once

#include "core/collection/CollectionContent.hpp"
#include "core/content/LanguageRecognizer.hpp"
#include "live/speech/Hearing.hpp"

#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace vellorin::CLI {

using ResolveHearing = std::function<std::optional<Hearing>(const std::string& language)>;

// `resolve` finds the recognizer of a language and `regionOfMachine` is the
// current locale's region (tests hand in other machines'); `recognizer`
// tells a text's language for the guides.
void languageChecks(std::ostream& out, const CollectionContent& store, const ResolveHearing& resolve = {},
                    const std::optional<std::string>& regionOfMachine = std::nullopt,
                    const LanguageRecognizer& recognizer = LanguageRecognizer::standard());

} // namespace vellorin::CLI
