// What the message family files share to write their field tables: short names for the table
// types, the separators as texts, and the lines that declare and define a class that is its
// catalogue row bound to its tables.
#pragma once

#include "CMessage.h"

namespace field_tables {

using F = MessageManager::CMessage;
using Layout = F::MessageLayout;
using Request = F::RequestLayout;
using Answer = F::AnswerLayout;

inline constexpr const char* kFs = "\x1C";
inline constexpr const char* kGs = "\x1D";

}  // namespace field_tables

// A class whose Process, Parse and ResetInputParameters are those of its tables.
#define ZEM_TABLE_MESSAGE(Name)                                          \
    class MessageManager::Name final : public MessageManager::CMessage { \
      public:                                                            \
        Name(MessageManager* owner, const MessageCatalogueRow& row);     \
    }

// Binds the class to its catalogue row and its tables.
#define ZEM_TABLE_MESSAGE_CTOR(Name, layout)                                          \
    MessageManager::Name::Name(MessageManager* owner, const MessageCatalogueRow& row) \
        : CMessage(owner, row, &layout) {}
