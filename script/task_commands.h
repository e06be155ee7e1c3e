#pragma once
// Task commands (start, reposition, end and inspect script tasks), the
// task-state text that captures a task's execution position, and the text
// commands that build message text in the text buffer (script/text_buffer.h).
// Argument tables: docs/commands.md.
#include <cstdint>
#include <string>
#include <string_view>

#include "script/tasks.h"
#include "core/errors.h"

namespace kv {

constexpr ErrorCode kErrorTaskGroupName = 101293;
constexpr ErrorCode kErrorNoSuchTask = 101400;
constexpr ErrorCode kErrorEndSystemTask = 101420;
constexpr ErrorCode kErrorUnknownLabel = 108180;
constexpr ErrorCode kErrorBadTaskState = 900000;
constexpr ErrorCode kErrorTaskStateScript = 102130;

int cmd_task_set();           // 95
int cmd_task_end();           // 96
int cmd_task_query();         // 97
int cmd_text_append();        // 108
int cmd_text_append_value();  // 112
int cmd_text_flush();         // 81

// The task-state text of a task: its open blocks, calls and repeats, its
// position and its script's file name (format in docs/commands.md).
std::string task_state_text(const ScriptTask& task);
// Restores a position taken with task_state_text. A text with a wrong
// signature, a depth of 64 or more, a call frame naming no script, or which
// ends before its own counts say is 900000; a script name that is not in the
// script list is 102130 (with the command's name). On an error nothing is
// restored. Reports and returns false; `slot` names the command in messages.
bool restore_task_state(ScriptTask& task, std::string_view text, int slot);

// Priority arithmetic of TASK_SET: base combined with value by the operator;
// subtract, multiply and divide never go below 1 (a divisor of 0 keeps the
// base); the result keeps its low 32 bits, sign-extended.
std::int64_t combine_task_priority(std::int64_t base, std::uint8_t op, std::int64_t value);

}  // namespace kv
