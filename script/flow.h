#pragma once
// Flow-control commands: jumps, calls and returns, conditional and repeat
// blocks, waits, label and script queries, and the end of the program.
namespace kv {

int cmd_jump();           // 42
int cmd_call();           // 43
int cmd_return();         // 79
int cmd_block_begin();    // 44
int cmd_block_test();     // 11
int cmd_block_exit();     // 45
int cmd_block_break();    // 46
int cmd_block_restart();  // 47
int cmd_block_end();      // 48
int cmd_repeat_begin();   // 55
int cmd_repeat_break();   // 56
int cmd_repeat_next();    // 57
int cmd_repeat_end();     // 58
int cmd_wait();           // 104
int cmd_label_exists();   // 52
int cmd_script_info();    // 94
int cmd_end_program();    // 13

}  // namespace kv
