// The catalogue of terminal messages: one row per message object of a MessageManager, in the
// order the manager builds them (the row type is in CMessage.h). The catalogue builds the objects;
// each registers itself with its manager, which keeps the lookups by answer key and by id.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "messages/CMessage.h"

class MessageCatalogue {
  public:
    // Every row, in construction order (116 rows; id 50 has two).
    static std::span<const MessageCatalogueRow> Rows();
    // One object per row, in the rows' order; each registers itself with `owner` as it is built.
    static std::vector<std::unique_ptr<CMessage>> MakeMessages(MessageRegistry* owner);

    // When text[0, length) is the request or the answer of a row that carries card data: how many
    // of its leading characters name that row's message (its key); otherwise 0. A text counts as
    // such when its key by the recognition rules, or a shorter key it begins with ("23" of
    // "23.ab.c"), is the answer key or the request key of such a row. This is the check every layer
    // asks through CardDataText.h; the catalogue installs it.
    static int CardDataKeyLength(const char* text, int length);
};
