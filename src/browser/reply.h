// Replies and new messages in a linked JAM conference that takes them: who may write there,
// the editor started from the message shown, and the draft written into the JAM base.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "browser/editor.h"
#include "browser/jam_conference.h"
#include "browser/message_base.h"
#include "browser/screens.h"
#include "jam/jam_post.h"

namespace varnelle {

// The current conference's link when the caller may write there: a linked conference whose
// link gives an FTN address, and a caller at or above the conference's level; else none.
std::optional<JamLink> writable_link();

// "R" at the reader's prompt: the editor on a reply to message `h` (its text is the one in
// the message text work file), saved into the base. Leaves the editor's last line on screen.
void reply_to_message(const MessageHeader& h);

// "E" at the list prompt: the editor on a new message to All, saved into the base; the list
// page again after a key.
ListNext enter_message();

// The message a draft makes in the linked base: from the caller's name as the drop file gives
// it, the link's address, its origin (the board's name when the link gives none), the
// program's name and version, and the original's JAM number (0 for a new message).
jam_post::Post draft_post(const JamLink& link, const Draft& draft, std::uint32_t reply_to);

// The writer's result as the editor takes it; a failed or busy write's reason goes to the
// diagnostics, naming the file.
SaveAnswer save_answer(const jam_post::PostResult& result);

}  // namespace varnelle
