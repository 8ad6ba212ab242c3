// Form and prompt messages: put a form, terms and conditions, a script, advertising, a prompt, a
// menu, a rating question, a survey or a changed form element on the terminal's screen, and read
// the customer's answer (24, 25, 26, 30, 32, 35, 37, 40, 70).
//
// Screen lists (text elements, buttons, menu items, changes) are multi-valued request parameters,
// taken oldest first. Answers to the prompts arrive after the acknowledgement and are read on the
// event-queue thread; 32 waits for its answer in both modes and 70 when attribute 19 asks for it.
//
// Each class binds its catalogue row to its request steps and answer fields (FormMessages.cpp);
// 24 and 70 build their lists themselves, and 24, 25 and 40 read their answers themselves.
#pragma once

#include "messages/CMessage.h"

// 26: a script file name
class MessageRunScript final : public CMessage {
  public:
    MessageRunScript(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 30: the number of advertisements; its answer is not parsed
class MessageAdvertising final : public CMessage {
  public:
    MessageAdvertising(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 32: a language and a prompt id; the prompt's text
class MessageGetPrompt final : public CMessage {
  public:
    MessageGetPrompt(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 35: form, prompt, selected index and the menu items
class MessageMenu final : public CMessage {
  public:
    MessageMenu(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 37: form, time-out and question; the rating
class MessageRatingRequest final : public CMessage {
  public:
    MessageRatingRequest(MessageRegistry* owner, const MessageCatalogueRow& row);
};

// 24: the form number, its text elements ("T" and the others with a prompt index) and its buttons;
// the answer names the key or the buttons the customer pressed.
class MessageFormEntry final : public CMessage {
  public:
    MessageFormEntry(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Process(MessageContext* manager) override;
    int Parse(MessageContext* manager, char* text, int length) override;
};

// 25: terms and conditions with an optional signature prompt and form information; the answer's
// key has 1 or 2 characters.
class MessageTermsAndConditions final : public CMessage {
  public:
    MessageTermsAndConditions(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Parse(MessageContext* manager, char* text, int length) override;
};

// 40: a survey of a given type alone, or a question with three buttons; an answer of 4 characters
// carries the status only.
class MessageSurvey final : public CMessage {
  public:
    MessageSurvey(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Parse(MessageContext* manager, char* text, int length) override;
};

// 70: one or more changes of form elements; waits for its answer outside asynchronous mode when
// attribute 19 asks for it.
class MessageUpdateFormElement final : public CMessage {
  public:
    MessageUpdateFormElement(MessageRegistry* owner, const MessageCatalogueRow& row);
    int Process(MessageContext* manager) override;
    // Attribute ATTR_UPDATE_FORM_ELEMENT_HAS_RESPONSE (19) holds at most 2 characters, the first
    // 'Y', 'y' or '1'.
    bool DoesMessageHasResponse(MessageContext* manager);
};
