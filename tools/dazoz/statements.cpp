// The second pass: statements into instructions.
#include "tools/dazoz/compiler_internal.h"

#include <algorithm>

#include "base/sjis.h"

namespace kv::dazoz::detail {

// Compiles one file's parsed lines into a new script named after the file. The block stack,
// current subroutine and depths start empty for each file, so blocks never span files. Blocks
// still open after the last line are reported by close_open_blocks.
void Compiler::compile_file(std::size_t index) {
    fileIndex_ = index;
    result_.set.scripts.push_back(kbn::Script{files_[index].name, 0, {}});
    // Taken after the push_back, since that push can move the vector's elements; it points at this
    // file's script for the rest of the file.
    script_ = &result_.set.scripts.back();
    blocks_.clear();
    sub_ = nullptr;
    blockDepth_ = loopDepth_ = 0;
    for (const Line& l : parsed_[index].lines) {
        line_ = &l;
        pos_ = 0;
        // Reset per line so that one line's error stops only that line: each statement member
        // checks failed_ before it adds instructions.
        failed_ = false;
        depth_ = 0;
        // Lines with no tokens, or whose first token is already the end, add nothing.
        if (l.tokens.empty() || at_end()) continue;
        statement();
    }
    // Called after the last line; it reports each block still open as never closed.
    close_open_blocks();
}

// Reports each block left on the stack. b.line is 1-based, so the line's text is lines[b.line -
// 1], and the column is taken from the keyword's offset in that text.
void Compiler::close_open_blocks() {
    // Every block still open is unterminated; report each at its keyword.
    for (const Block& b : blocks_) {
        // Each report names the file being compiled, the keyword's line and column, and the
        // keyword, for example "'while' is never closed with 'end'".
        result_.diagnostics.push_back({files_[fileIndex_].name, b.line,
                                       column_of(parsed_[fileIndex_].lines[b.line - 1].text, b.offset),
                                       '\'' + std::string(b.keyword) + "' is never closed with 'end'"});
    }
    blocks_.clear();
}

// Statements that begin with a keyword, and the member that compiles each.
struct Compiler::Keyword {
    std::string_view word;
    void (Compiler::*compile)(std::string_view word, std::uint32_t at);
};
// Searched front to back by statement(). The words are distinct, so their order does not change
// the result.
const Compiler::Keyword Compiler::kKeywords[] = {
    {"if", &Compiler::if_statement},       {"else", &Compiler::else_statement},   {"elif", &Compiler::else_statement},
    {"end", &Compiler::end_keyword},        {"loop", &Compiler::loop_statement},   {"while", &Compiler::loop_statement},
    {"for", &Compiler::loop_statement},     {"break", &Compiler::break_statement}, {"continue", &Compiler::break_statement},
    {"goto", &Compiler::goto_statement},    {"sub", &Compiler::sub_statement},     {"return", &Compiler::return_keyword},
    {"call", &Compiler::call_keyword},      {"sys", &Compiler::sys_statement},
};

// Picks the statement kind from the first token, in this order: message line, then global/local,
// then label, then keyword, then declared variable, then catalogue command. Labels are tested
// before keywords, so a keyword alone before ':' is taken as a label.
void Compiler::statement() {
    const Token& first = peek();
    std::uint32_t at = first.offset;
    if (first.kind == Tok::Message) return message_line(first);
    if (first.kind != Tok::Ident) return error_here("expected a statement, found '" + describe(first) + "'");
    std::string_view w = first.text;
    if (w == "global" || w == "local") {
        // Declarations were compiled in the first pass; here only their placement is checked, and
        // they add no instruction.
        if (sub_ != nullptr || !blocks_.empty()) error_here("variables are declared outside blocks and subroutines");
        return;  // done in the first pass
    }
    // A label is exactly a name followed by ':' and nothing else on the line.
    if (is(":", 1) && peek(2).kind == Tok::End) {  // label
        std::string name(w);
        if (name.size() > 255) return error_at(at, "label name longer than 255 bytes");
        // labelsSeen_ is not cleared per file, so names must be unique across all files.
        // Subroutine names are also entered there, so labels and subroutines share one set of
        // names.
        auto [it, fresh] = labelsSeen_.emplace(name, std::make_tuple(fileIndex_, line_->number, column_of(line_->text, at)));
        if (!fresh) {
            auto [f, l, c] = it->second;
            return error_at(at, "label '" + name + "' is already defined at " + files_[f].name + ":" + std::to_string(l));
        }
        // The label points at here(), the index of the next instruction, and records the current
        // block and loop depths. Loop depth is capped at 63, so it fits the byte.
        result_.set.labels.push_back({name, here(), static_cast<std::uint16_t>(fileIndex_),
                                      static_cast<std::uint8_t>(blockDepth_), static_cast<std::uint8_t>(loopDepth_)});
        return;
    }
    for (const Keyword& k : kKeywords) {
        if (k.word == w) return (this->*k.compile)(w, at);
    }
    // Any declared name at the start of a line begins an assignment; next() consumes the name
    // before the target's indices are parsed.
    if (const VarInfo* v = lookup(w)) {
        next();
        VarInfo copy = *v;
        return assignment(copy, at);
    }
    // A name that is neither a variable nor a catalogue command is an error. The message depends
    // on the next token.
    int slot = catalogue_slot(w);
    if (slot < 0) {
        const Token& after = peek(1);
        // '=', '[' or any two-character punctuation ending in '=' means the line looked like an
        // assignment. For example, "scroe += 1" gives "undeclared variable 'scroe'", and "scroe 1"
        // gives "unknown command".
        bool assigns = after.kind == Tok::Punct &&
                       (after.text == "=" || after.text == "[" || (after.text.size() == 2 && after.text[1] == '='));
        if (assigns) return error_at(at, "undeclared variable '" + std::string(w) + "'");
        return error_at(at, "unknown command '" + std::string(w) + "'");
    }
    // Consumes the command name; command_statement parses the named arguments that follow.
    next();
    command_statement(slot, at);
}

// A block whose first line has an error still opens, so that its else and end match it
// instead of each reporting an error of their own ("'end' without an open block"). The
// placeholder instruction is never written: the compile has failed.
void Compiler::open_failed_block(bool loop, std::uint32_t at, std::string_view keyword) {
    // Adds the same instruction a successful loop or if would add, with zero count, condition and
    // targets. It also pushes the matching block and depth, so the later end pops and decrements
    // as usual.
    if (loop) {
        add(Slot::RepeatBegin, {int_arg(arg::RepeatBegin::Count, 0), target_arg(arg::RepeatBegin::End, 0)});
        blocks_.push_back({Block::Loop, here() - 1, 0, false, false, line_->number, at, keyword});
        ++loopDepth_;
    } else {
        add(Slot::BlockBegin, {int_arg(arg::BlockBegin::Condition, 0), target_arg(arg::BlockBegin::Else, 0),
                               target_arg(arg::BlockBegin::End, 0)});
        // For an if, the block's start and its last test are both the BlockBegin, as if_statement
        // records them.
        blocks_.push_back({Block::If, here() - 1, here() - 1, true, false, line_->number, at, keyword});
        ++blockDepth_;
    }
}

// The BlockBegin is added with Else and End targets of 0. An else or elif later sets args[1]
// (Else), and the matching end sets args[2] (End).
void Compiler::if_statement(std::string_view, std::uint32_t at) {
    next();
    // The condition is parsed and checked before anything is added. On failure, a placeholder
    // block still opens.
    NodePtr c = numeric_expression("a condition");
    expect_end();
    if (failed_) return open_failed_block(false, at, "if");
    add(Slot::BlockBegin, {number_arg(arg::BlockBegin::Condition, *c), target_arg(arg::BlockBegin::Else, 0),
                           target_arg(arg::BlockBegin::End, 0)});
    blocks_.push_back({Block::If, here() - 1, here() - 1, true, false, line_->number, at, "if"});
    ++blockDepth_;
}

// else, else if, elif
void Compiler::else_statement(std::string_view w, std::uint32_t at) {
    next();
    bool is_elif = w == "elif" || is_word("if");
    if (w == "else" && is_elif) next();
    // Only the innermost open block is checked, so an else inside a loop inside an if is refused.
    if (blocks_.empty() || blocks_.back().kind != Block::If) return error_at(at, quoted(w) + " without 'if'");
    Block& b = blocks_.back();
    if (b.hasElse) return error_at(at, quoted(w) + " after 'else'");
    NodePtr c;
    if (is_elif) c = numeric_expression("a condition");
    expect_end();
    // A failed line changes neither the block nor the instructions, so a later else or end still
    // matches the if.
    if (failed_) return;
    // Ends the branch before it, so running off its last line leaves the block instead of entering
    // the next branch.
    add(Slot::BlockExit);  // the previous branch leaves the block
    // args[1] is the Else target for both BlockBegin and BlockTest, so the last test jumps past
    // the BlockExit just added. Example: BlockBegin at 10, body 11 to 12, then elif adds BlockExit
    // at 13, sets the Else target to 14, and puts the BlockTest at 14.
    script_->instructions[b.lastTest].args[1].target = here();
    if (is_elif) {
        add(Slot::BlockTest, {number_arg(arg::BlockTest::Condition, *c), target_arg(arg::BlockTest::Else, 0)});
        b.lastTest = here() - 1;
    } else {
        // After an else, further else or elif on this block is refused, and its last test is never
        // patched again.
        b.hasElse = true;
        b.hasTest = false;
    }
}

// These adapters give end, return and call the Keyword member signature; their own members take
// only what they use.
void Compiler::end_keyword(std::string_view, std::uint32_t at) { end_statement(at); }
void Compiler::return_keyword(std::string_view, std::uint32_t) { return_statement(); }
void Compiler::call_keyword(std::string_view, std::uint32_t) { call_statement(); }

// loop [COUNT], while CONDITION, for NAME = FROM to TO
void Compiler::loop_statement(std::string_view w, std::uint32_t at) {
    next();
    if (loopDepth_ >= 63) return error_at(at, "loops nest at most 63 deep");
    // The block count is recorded first; if the loop failed without pushing a block, a placeholder
    // opens so its end still pairs with it. This includes a loop refused for depth.
    const std::size_t open = blocks_.size();
    if (w == "loop") repeat_loop(at);
    else if (w == "while") while_loop(at);
    else for_loop(at);
    if (failed_ && blocks_.size() == open) open_failed_block(true, at, w == "loop" ? "loop" : w == "while" ? "while" : "for");
}

// Without a count the loop gets -1, the same count a while loop uses. That loop ends only through
// a RepeatBreak.
void Compiler::repeat_loop(std::uint32_t at) {
    kbn::Arg count = int_arg(arg::RepeatBegin::Count, -1);
    if (!at_end()) {
        NodePtr n = numeric_expression("a loop count");
        if (failed_) return;
        if (auto c = constant_int(*n)) {
            // A constant count is clamped at 0 here. For example, "loop -3" becomes a count of 0.
            count = int_arg(arg::RepeatBegin::Count, std::max<std::int64_t>(*c, 0));
        } else {
            // n * (n > 0): a negative count skips the loop like 0.
            count = number_arg(arg::RepeatBegin::Count, *n);
            // The expression is postfix code: n, n, 0, >, * gives n * (n > 0). For n = 5 that is 5
            // * 1 = 5, and for n = -2 it is -2 * 0 = 0.
            std::vector<std::uint8_t> code = count.expr;
            code.insert(code.end(), count.expr.begin(), count.expr.end());
            emit_int(code, 0);
            emit_op(code, kOpGreater);
            emit_op(code, kOpMultiply);
            count.expr = std::move(code);
        }
    }
    expect_end();
    if (failed_) return;
    add(Slot::RepeatBegin, {std::move(count), target_arg(arg::RepeatBegin::End, 0)});
    blocks_.push_back({Block::Loop, here() - 1, 0, false, false, line_->number, at, "loop"});
    ++loopDepth_;
}

// Each pass starts with an inner test. It breaks one loop level when the condition equals 0,
// otherwise it jumps to its BlockEnd, and the body follows that.
void Compiler::while_loop(std::uint32_t at) {
    NodePtr c = numeric_expression("a condition");
    expect_end();
    if (failed_) return;
    add(Slot::RepeatBegin, {int_arg(arg::RepeatBegin::Count, -1), target_arg(arg::RepeatBegin::End, 0)});
    std::uint32_t begin = here() - 1;
    // Leave the loop when the condition is false.
    kbn::Arg cond = number_arg(arg::BlockBegin::Condition, *c);
    emit_int(cond.expr, 0);
    emit_op(cond.expr, kOpEqual);
    // here() still names this BlockBegin's own index B. Its End is B + 2, the BlockEnd, after the
    // RepeatBreak at B + 1. Example: RepeatBegin 20, BlockBegin 21 with End 23, RepeatBreak 22,
    // BlockEnd 23, body from 24.
    add(Slot::BlockBegin, {std::move(cond), target_arg(arg::BlockBegin::Else, 0),
                           target_arg(arg::BlockBegin::End, here() + 2)});
    add(Slot::RepeatBreak, {int_arg(arg::RepeatBreak::Levels, 1)});
    add(Slot::BlockEnd);
    // The block starts at the RepeatBegin, so end patches that instruction's End and adds
    // RepeatEnd. The inner test closes itself and does not raise blockDepth_.
    blocks_.push_back({Block::Loop, begin, 0, false, false, line_->number, at, "while"});
    ++loopDepth_;
}

// Rewrites the loop as an assignment, a counted repeat and an increment at the top of each pass.
// The variable must be a declared int without indices, either a local or global variable or a
// parameter.
void Compiler::for_loop(std::uint32_t at) {
// for NAME = FROM to TO
const Token& name = next();
const VarInfo* v = name.kind == Tok::Ident ? lookup(name.text) : nullptr;
if (v == nullptr) return error_at(name.offset, name.kind == Tok::Ident ? "undeclared variable '" + std::string(name.text) + "'" : "expected a variable name");
if (v->type != Type::Int || !v->dims.empty()) return error_at(name.offset, "a 'for' variable must be an int variable without indices");
// Copied so the checks below and the target node use one fixed value.
VarInfo var = *v;
if (!expect("=")) return;
NodePtr from = numeric_expression("the start of 'for'");
if (failed_) return;
if (!is_word("to")) return error_here("expected 'to'");
next();
NodePtr to = numeric_expression("the end of 'for'");
expect_end();
if (failed_) return;
// A parameter is addressed through param_node; any other variable is a plain Var node with its id.
NodePtr target = var.isParam ? param_node(var.id, var.paramIndex, Type::Int) : std::make_unique<Node>();
if (!var.isParam) {
    target->kind = NodeKind::Var;
    target->id = var.id;
}
// var = from - 1; repeat max(0, to - from + 1) times { var += 1; body }
kbn::Arg t0{arg::Assign::Target, 1, 0, {}, false, 0};
generate(*target, t0.expr);
kbn::Arg v0 = number_arg(arg::Assign::Value, *from);
emit_int(v0.expr, 1);
emit_op(v0.expr, kOpSubtract);
add(Slot::Assign, {t0, std::move(v0)});
// The count's code is span, span, 0, >, *, where span is to - from + 1. For "for i = 3 to 5": i
// starts at 2 and the count is 3, so the passes see i = 3, 4 and 5. For "5 to 3", span is -1, the
// count is 0, and i is left at 4.
kbn::Arg count = number_arg(arg::RepeatBegin::Count, *to);
std::vector<std::uint8_t> span = count.expr;
kbn::Arg f = number_arg(arg::RepeatBegin::Count, *from);
// The count expression mixes both bounds, so it takes the larger of their two kinds.
count.kind = std::max(count.kind, f.kind);
span.insert(span.end(), f.expr.begin(), f.expr.end());
emit_op(span, kOpSubtract);
emit_int(span, 1);
emit_op(span, kOpAdd);
std::vector<std::uint8_t> code = span;
code.insert(code.end(), span.begin(), span.end());
emit_int(code, 0);
emit_op(code, kOpGreater);
emit_op(code, kOpMultiply);
count.expr = std::move(code);
add(Slot::RepeatBegin, {std::move(count), target_arg(arg::RepeatBegin::End, 0)});
std::uint32_t begin = here() - 1;
kbn::Arg t1 = t0;
t1.op = 1;
// The increment sits right after the RepeatBegin, so every pass adds 1 to the variable before the
// body runs.
add(Slot::Assign, {std::move(t1), int_arg(arg::Assign::Value, 1)});
blocks_.push_back({Block::Loop, begin, 0, false, false, line_->number, at, "for"});
++loopDepth_;
}

// break [LEVELS], continue [LEVELS]
void Compiler::break_statement(std::string_view w, std::uint32_t at) {
    next();
    std::int64_t levels = 1;
    if (!at_end()) {
        NodePtr n = numeric_expression("a level");
        if (failed_) return;
        auto c = constant_int(*n);
        if (!c || *c < 1) return error_at(n->offset, "the level must be a constant of at least 1");
        levels = *c;
    }
    expect_end();
    if (failed_) return;
    // loopDepth_ is set to 0 inside a subroutine, so break and continue there count only the
    // subroutine's own loops.
    if (levels > loopDepth_) {
        return error_at(at, "'" + std::string(w) + " " + std::to_string(levels) + "' but only " +
                                std::to_string(loopDepth_) + " loop" + (loopDepth_ == 1 ? " is" : "s are") + " open");
    }
    // continue uses RepeatNext with the same Levels position as break.
    add(w == "break" ? Slot::RepeatBreak : Slot::RepeatNext, {int_arg(arg::RepeatBreak::Levels, levels)});
}

// The label may be defined later or in another file. The name, file, line and column are kept in
// gotos_ to be checked against the labels later, and the Jump carries the name as text.
void Compiler::goto_statement(std::string_view, std::uint32_t) {
    next();
    const Token& name = next();
    if (name.kind != Tok::Ident) return error_at(name.offset, "expected a label name");
    expect_end();
    if (failed_) return;
    gotos_.push_back({std::string(name.text), fileIndex_, line_->number, column_of(line_->text, name.offset)});
    add(Slot::Jump, {kbn::Arg{arg::Jump::Label, 1, 0, kbn::expr_text(name.text), false, 0}});
}

// Only the definition the first pass recorded is compiled: the subs_ entry must name this file and
// this line.
void Compiler::sub_statement(std::string_view, std::uint32_t at) {
    if (!blocks_.empty()) return error_at(at, "a subroutine is defined outside blocks");
    next();
    const Token& name = next();
    auto it = subs_.find(std::string(name.text));
    if (it == subs_.end() || it->second.file != files_[fileIndex_].name || it->second.line != line_->number) {
        // The first pass reported the problem; keep the block structure for the lines that follow.
        blocks_.push_back({Block::Sub, UINT32_MAX, 0, false, false, line_->number, at, "sub"});
        quiet_ = true;
        return;
    }
    sub_ = &it->second;
    // Code that reaches the definition from above skips it: a block that is never entered.
    add(Slot::BlockBegin, {int_arg(arg::BlockBegin::Condition, 0), target_arg(arg::BlockBegin::Else, 0),
                           target_arg(arg::BlockBegin::End, 0)});
    // The block is pushed before the label check, so even when the name is refused the later end
    // still finds the block.
    blocks_.push_back({Block::Sub, here() - 1, 0, false, false, line_->number, at, "sub"});
    if (labelsSeen_.count(sub_->name) != 0) return error_at(name.offset, "label '" + sub_->name + "' is already defined");
    labelsSeen_.emplace(sub_->name, std::make_tuple(fileIndex_, line_->number, column_of(line_->text, name.offset)));
    // The subroutine's label points at the first instruction of the body. Its depths are 0,
    // because a sub only starts outside blocks and the depths are reset below.
    result_.set.labels.push_back({sub_->name, here(), static_cast<std::uint16_t>(fileIndex_), 0, 0});
    blockDepth_ = loopDepth_ = 0;
}

// sys NAME = VALUE: an assignment to a writable system value.
void Compiler::sys_statement(std::string_view, std::uint32_t at) {
    next();
    const VarInfo* v = system_value(at);
    if (v == nullptr) return;
    if (!system_id_writable(v->id)) return error_at(at, "this system value is read-only");
    VarInfo copy = *v;
    return assignment(copy, at);
}

// Closes the innermost block. Each kind patches its opening instruction's End to the index of the
// closing instruction it adds next.
void Compiler::end_statement(std::uint32_t at) {
    next();
    expect_end();
    if (failed_) return;
    // Lines with an error return before this check, so a failed end line leaves the block stack as
    // it was.
    if (blocks_.empty()) return error_at(at, "'end' without an open block");
    Block b = blocks_.back();
    blocks_.pop_back();
    switch (b.kind) {
        case Block::If:
            // For if blocks, End is args[2] and points at the BlockEnd itself, matching the End
            // that while_loop computes.
            script_->instructions[b.begin].args[2].target = here();
            add(Slot::BlockEnd);
            --blockDepth_;
            break;
        case Block::Loop:
            // For loops, End is args[1]. For while and for loops, begin is the RepeatBegin, not
            // their first instruction.
            script_->instructions[b.begin].args[1].target = here();
            add(Slot::RepeatEnd);
            --loopDepth_;
            break;
        case Block::Sub:
            // A subroutine the first pass rejected added nothing, so its end only turns quiet_
            // off.
            if (b.begin == UINT32_MAX) {
                quiet_ = false;
                break;
            }
            // A body that runs off its last line returns. The skipping BlockBegin's End points
            // past that Return, at the BlockEnd.
            add(Slot::Return);
            script_->instructions[b.begin].args[2].target = here();
            add(Slot::BlockEnd);
            sub_ = nullptr;
            blockDepth_ = loopDepth_ = 0;
            break;
    }
}

// Builds one Assign from a target node and a value. value_arg shapes the value for the target's
// type.
void Compiler::emit_assign(const Node& target, Type target_type, std::uint8_t op, const Node& value) {
    kbn::Arg t{arg::Assign::Target, 1, op, {}, false, 0};
    generate(target, t.expr);
    kbn::Arg v = value_arg(arg::Assign::Value, value, target_type);
    // For a real target, an int-kind value that uses reals is raised to kind 2. The kinds are 1
    // for int and 2 for real.
    if (target_type == Type::Real && v.kind == 1 && uses_real(value)) v.kind = 2;
    add(Slot::Assign, {std::move(t), std::move(v)});
}

// The operator's index in ops becomes the Assign op: 0 is '=', 1 is '+=', and so on to 8, '^='.
void Compiler::assignment(const VarInfo& v, std::uint32_t at) {
    NodePtr target = variable_operand(v, at, false);
    if (failed_) return;
    const Token& o = peek();
    static constexpr std::string_view ops[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
    int op = -1;
    for (int i = 0; i < 9; ++i) {
        if (o.kind == Tok::Punct && o.text == ops[i]) op = i;
    }
    if (op < 0) return error_here("expected an assignment operator after the variable");
    if (v.isParam && !v.writable) return error_at(at, "text parameters cannot be assigned");
    // Text takes indices 0 and 1 only, and real takes 0 to 4. For example, "r %= 2" on a real
    // gives "'%=' needs an int variable".
    if (v.type == Type::Text && op > 1) return error_at(o.offset, "text variables take only '=' and '+='");
    if (v.type == Type::Real && op > 4) return error_at(o.offset, quoted(o.text) + " needs an int variable");
    next();
    std::uint32_t vat = peek().offset;
    NodePtr value = expression();
    expect_end();
    if (failed_) return;
    // Only text against number is refused; int and real values may be assigned to each other.
    if ((v.type == Type::Text) != (value->type == Type::Text)) {
        return error_at(vat, std::string("cannot assign ") + (value->type == Type::Text ? "text" : "a number") +
                                 " to a " + type_name(v.type) + " variable");
    }
    emit_assign(*target, v.type, static_cast<std::uint8_t>(op), *value);
}

// Compiles a catalogue command with named arguments, "NAME arg = value, ...". Each value is
// checked by how the catalogue says the argument is used.
void Compiler::command_statement(int slot, std::uint32_t at) {
    const CatalogueCommand& cmd = catalogue_command(slot);
    static constexpr std::pair<Slot, const char*> statements[] = {
        {Slot::BlockTest, "'else if'"},
        {Slot::Jump, "'goto'"},
        {Slot::Call, "'call'"},
        {Slot::BlockBegin, "'if'"},
        {Slot::BlockExit, "'else'"},
        {Slot::BlockBreak, "'break'"},
        {Slot::BlockRestart, "'continue'"},
        {Slot::BlockEnd, "'end'"},
        {Slot::Assign, "an assignment (x = 1)"},
        {Slot::RepeatBegin, "'loop'"},
        {Slot::RepeatBreak, "'break'"},
        {Slot::RepeatNext, "'continue'"},
        {Slot::RepeatEnd, "'end'"},
        {Slot::Return, "'return'"},
        {Slot::DeclareInt, "'global' or 'local'"},
        {Slot::DeclareReal, "'global' or 'local'"},
        {Slot::DeclareText, "'global' or 'local'"},
        {Slot::TextFlush, "a message line (> text)"},
        {Slot::TextAppend, "a message line (> text)"},
        {Slot::TextAppendValue, "a message line (> text)"},
    };
    // Catalogue entries that the language writes as statements are refused, naming the statement
    // to use instead.
    for (auto [s, instead] : statements) {
        if (slot_number(s) == slot) return error_at(at, std::string(cmd.name) + " is written as " + instead);
    }
    // These lookups run once, on the first call, and are reused after that.
    static const int wait_slot = catalogue_slot("WAIT");
    static const int task_set_slot = catalogue_slot("TASK_SET");
    static const int task_set_label = catalogue_argument(task_set_slot, "label");
    // wait N [ms]: the short form of WAIT.
    if (slot == slot_number(Slot::Wait) && !at_end() && !(peek().kind == Tok::Ident && peek(1).kind == Tok::Punct &&
                                      (peek(1).text == "=" || (peek(1).text.size() == 2 && peek(1).text[1] == '=')))) {
        std::uint32_t vat = peek().offset;
        NodePtr n = numeric_expression("a wait");
        if (failed_) return;
        if (negative_constant(*n)) return error_at(vat, "a wait cannot be negative");
        std::uint8_t position = arg::Wait::Frames;
        if (is_word("ms")) next(), position = arg::Wait::Ms;
        else if (is_word("frames")) next();
        expect_end();
        if (failed_) return;
        add(Slot::Wait, {number_arg(position, *n)});
        return;
    }
    std::vector<kbn::Arg> args;
    std::vector<PendingGoto> label;
    // Marks which arguments were written, so that each can appear at most once.
    std::vector<bool> given(cmd.args.size(), false);
    if (!at_end()) {
        do {
            const Token& name = next();
            if (name.kind != Tok::Ident) return error_at(name.offset, "expected an argument name");
            int p = catalogue_argument(slot, name.text);
            if (p < 0) {
                std::string m = std::string(cmd.name) + " has no argument '" + std::string(name.text) + "'";
                return error_at(name.offset, m);
            }
            const CatalogueArg& a = cmd.args[static_cast<std::size_t>(p)];
            if (given[static_cast<std::size_t>(p)]) return error_at(name.offset, "argument '" + std::string(name.text) + "' is given twice");
            given[static_cast<std::size_t>(p)] = true;
            const Token& o = next();
            static constexpr std::string_view ops[] = {"=", "+=", "-=", "*=", "/="};
            int op = -1;
            for (int i = 0; i < 5; ++i) {
                if (o.kind == Tok::Punct && o.text == ops[i]) op = i;
            }
            if (op < 0) return error_at(o.offset, "expected '=' after the argument name");
            std::uint32_t vat = peek().offset;
            // Set only while this value is parsed and reset right after, before any return, so it
            // reaches only this expression.
            wholeReference_ = a.use == ArgUse::Output && whole_variable_argument(slot, p);
            NodePtr value = expression();
            wholeReference_ = false;
            if (failed_) return;
            auto pos = static_cast<std::uint8_t>(p);
            std::string what = "argument '" + std::string(a.name) + "' of " + std::string(cmd.name);
            // Compound operators such as "+=" are taken only by plain numeric arguments. Their
            // index is passed to number_arg below.
            if (op != 0 && (a.valueType != 0 || a.use != ArgUse::Plain)) {
                return error_at(o.offset, what + " takes only '='");
            }
            switch (a.use) {
                case ArgUse::Output:
                    if (value->kind != NodeKind::Ref) return error_at(vat, what + " receives a result: write a variable reference such as &name");
                    // A whole-variable argument given an unindexed reference passes the variable
                    // itself. An indexed reference is passed as a number expression.
                    if (whole_variable_argument(slot, p) && !value->indexed) {
                        args.push_back(whole_variable_arg(pos, *value));
                        break;
                    }
                    args.push_back(number_arg(pos, *value));
                    break;
                case ArgUse::Literal:
                    if (value->kind != NodeKind::Text) return error_at(vat, what + " must be a text literal");
                    // The text literal's bytes go in unchanged as a kind 0 argument.
                    args.push_back(kbn::Arg{pos, 0, 0, std::vector<std::uint8_t>(value->sval.begin(), value->sval.end()), false, 0});
                    break;
                case ArgUse::Target:
                    return error_at(name.offset, what + " is set by the compiler");
                case ArgUse::Real:
                    if (value->type == Type::Text) return error_at(vat, what + " must be a number, not text");
                    args.push_back(real_arg(pos, *value));
                    break;
                case ArgUse::Number:
                    if (value->type == Type::Text) return error_at(vat, what + " must be a number, not text");
                    args.push_back(number_arg(pos, *value));
                    break;
                case ArgUse::Plain:
                    if (a.valueType == 1) {
                        if (value->type != Type::Text) return error_at(vat, what + " must be text, not a number (convert with str())");
                        args.push_back(text_arg(pos, *value));
                        // A label written as text is known now: check it like a goto's.
                        if (slot == task_set_slot && p == task_set_label && value->kind == NodeKind::Text) {
                            // The value is converted from Shift JIS to UTF-8 and kept like a goto,
                            // so the label is checked against the defined labels. Only a text
                            // literal is checked this way.
                            label.push_back({sjis::to_utf8(value->sval), fileIndex_, line_->number, column_of(line_->text, vat)});
                        }
                    } else {
                        if (value->type == Type::Text) return error_at(vat, what + " must be a number, not text");
                        if (slot == wait_slot && op == 0 && negative_constant(*value)) {
                            return error_at(vat, "a wait cannot be negative");
                        }
                        args.push_back(number_arg(pos, *value, static_cast<std::uint8_t>(op)));
                    }
                    break;
            }
        } while (accept(","));
    }
    expect_end();
    if (failed_) return;
    // Labels found on the line join gotos_ only once the whole line has compiled, so a failing
    // line leaves nothing to check.
    gotos_.insert(gotos_.end(), label.begin(), label.end());
    add(static_cast<std::uint8_t>(slot), std::move(args));
}

// Compiles "call NAME(args) -> targets". It adds the Call, then one Assign for each target,
// copying the returned values.
void Compiler::call_statement() {
    next();
    const Token& name = next();
    if (name.kind != Tok::Ident) return error_at(name.offset, "expected a subroutine name");
    auto it = subs_.find(std::string(name.text));
    if (it == subs_.end()) return error_at(name.offset, "unknown subroutine '" + std::string(name.text) + "'");
    const SubInfo& s = it->second;
    if (!expect("(")) return;
    std::vector<kbn::Arg> args;
    // The first argument is the subroutine's name as text, the same form a goto's Jump uses.
    args.push_back(kbn::Arg{arg::Call::Label, 1, 0, kbn::expr_text(s.name), false, 0});
    unsigned counts[3] = {0, 0, 0};
    std::size_t given = 0;
    if (!accept(")")) {
        do {
            std::uint32_t at = peek().offset;
            NodePtr v = expression();
            if (failed_) return;
            if (given >= s.params.size()) return error_at(at, "'" + s.name + "' takes " + std::to_string(s.params.size()) + " parameter(s)");
            auto [type, pname] = s.params[given++];
            if ((type == Type::Text) != (v->type == Type::Text)) {
                return error_at(at, "parameter '" + pname + "' of '" + s.name + "' is " + type_name(type));
            }
            // Parameters are numbered per type in written order: ints from position 1, reals from
            // 17, texts from 33. For (int a, text s, int b) that gives 1, 33 and 2, and the counts
            // go into paramWord.
            unsigned k = counts[static_cast<int>(type)]++;
            if (type == Type::Int) args.push_back(number_arg(static_cast<std::uint8_t>(1 + k), *v));
            else if (type == Type::Real) args.push_back(real_arg(static_cast<std::uint8_t>(17 + k), *v));
            else {
                // The call evaluates text parameters in integers.
                if (uses_real(*v)) return error_at(at, "text parameters are computed in integers: convert reals to text in a variable first");
                args.push_back(text_arg(static_cast<std::uint8_t>(33 + k), *v));
            }
        } while (accept(","));
        if (!expect(")")) return;
    }
    // Too many arguments were reported at the extra one; too few are reported here at the name.
    if (given != s.params.size()) {
        return error_at(name.offset, "'" + s.name + "' takes " + std::to_string(s.params.size()) + " parameter(s), not " + std::to_string(given));
    }
    std::vector<std::pair<NodePtr, Type>> targets;
    if (accept("->")) {
        do {
            const Token& t = next();
            if (t.kind != Tok::Ident) return error_at(t.offset, "expected a variable to receive a returned value");
            // "sys NAME" receives into a system value. system_value has already reported when it
            // fails, so no second error is added.
            const VarInfo* v = t.text == "sys" ? system_value(t.offset) : lookup(t.text);
            if (v == nullptr) return failed_ ? void() : error_at(t.offset, "undeclared variable '" + std::string(t.text) + "'");
            if (v->isSystem && !system_id_writable(v->id)) return error_at(t.offset, "this system value is read-only");
            VarInfo copy = *v;
            std::size_t k = targets.size();
            // Targets may be fewer than the values returned, but never more.
            if (k >= s.returns.size()) return error_at(t.offset, "'" + s.name + "' returns " + std::to_string(s.returns.size()) + " value(s)");
            if ((copy.type == Type::Text) != (s.returns[k] == Type::Text)) {
                return error_at(t.offset, std::string("returned value ") + std::to_string(k + 1) + " is " + type_name(s.returns[k]));
            }
            NodePtr target = variable_operand(copy, t.offset, false);
            if (failed_) return;
            targets.emplace_back(std::move(target), copy.type);
        } while (accept(","));
    }
    expect_end();
    if (failed_) return;
    add(Slot::Call, std::move(args)).paramWord = kbn::param_word(counts[0], counts[1], counts[2]);
    unsigned rk[3] = {0, 0, 0};
    for (std::size_t i = 0; i < targets.size(); ++i) {
        Type rt = s.returns[i];
        // Returned values are also read per type. For returns (int, text, int) and "-> x, s, y": x
        // gets returned int 0, s gets text 0, and y gets int 1.
        std::uint32_t k = rk[static_cast<int>(rt)]++;
        std::uint16_t id = rt == Type::Int ? kSysReturnedInt : rt == Type::Real ? kSysReturnedReal : kSysReturnedText;
        NodePtr value = param_node(id, k, rt);
        emit_assign(*targets[i].first, targets[i].second, 0, *value);
    }
}

// Return values are numbered per type: ints from 0, reals from 16, texts from 32. The call's
// parameters start one higher.
void Compiler::return_statement() {
    std::uint32_t at = next().offset;
    std::vector<kbn::Arg> args;
    unsigned counts[3] = {0, 0, 0};
    std::size_t n = 0;
    const std::vector<Type> none;
    // Outside a subroutine no value is expected, so any value is refused.
    const std::vector<Type>& expected = sub_ != nullptr ? sub_->returns : none;
    if (!at_end()) {
        do {
            std::uint32_t vat = peek().offset;
            NodePtr v = expression();
            if (failed_) return;
            if (n >= expected.size()) {
                return error_at(vat, sub_ == nullptr ? "'return' outside a subroutine returns no values"
                                                     : "'" + sub_->name + "' returns " + std::to_string(expected.size()) + " value(s)");
            }
            Type t = expected[n++];
            if ((t == Type::Text) != (v->type == Type::Text)) return error_at(vat, std::string("return value ") + std::to_string(n) + " must be " + type_name(t));
            unsigned k = counts[static_cast<int>(t)]++;
            if (t == Type::Int) args.push_back(number_arg(static_cast<std::uint8_t>(k), *v));
            else if (t == Type::Real) args.push_back(real_arg(static_cast<std::uint8_t>(16 + k), *v));
            else {
                if (uses_real(*v)) return error_at(vat, "returned texts are computed in integers: convert reals to text in a variable first");
                args.push_back(text_arg(static_cast<std::uint8_t>(32 + k), *v));
            }
        } while (accept(","));
    }
    expect_end();
    if (failed_) return;
    // n can differ from the expected count only inside a subroutine: outside, expected is empty
    // and any value already failed above. So sub_ is set here.
    if (n != expected.size()) return error_at(at, "'" + sub_->name + "' returns " + std::to_string(expected.size()) + " value(s)");
    if (sub_ != nullptr && (blockDepth_ > 0 || loopDepth_ > 0)) {
        // A return leaves the block and loop depths as they are; a jump to a label of depth 0
        // placed on the return first brings them back to those of the call.
        std::string name = "dazoz:return:" + std::to_string(fileIndex_) + ":" + std::to_string(here() + 1);
        add(Slot::Jump, {kbn::Arg{arg::Jump::Label, 1, 0, kbn::expr_text(name), false, 0}});
        // The label sits on the Return with depths 0 and 0, so the Jump reaches the Return at
        // depth 0.
        result_.set.labels.push_back({name, here(), static_cast<std::uint16_t>(fileIndex_), 0, 0});
    }
    add(Slot::Return, std::move(args)).paramWord = kbn::param_word(counts[0], counts[1], counts[2]);
}

// Splits a "> text" line into instructions. Literal runs become TextAppend, "{expr}" becomes
// TextAppendValue, and a TextFlush ends the line. Example: "> HP {hp}/{{max}}" gives "HP ", then
// hp, then "/{max}", then the flush.
void Compiler::message_line(const Token& t) {
    std::string_view s = line_->text.substr(t.offset + 1);
    if (!s.empty() && s[0] == ' ') s.remove_prefix(1);
    // base is the offset of s within the line, so each error points at a column of the line as
    // written.
    std::uint32_t base = static_cast<std::uint32_t>(line_->text.size() - s.size());
    std::string literal;
    std::uint32_t literal_start = base;
    // Converts the pending literal to Shift JIS and adds it. An empty literal adds nothing.
    auto flush = [&]() -> bool {
        if (literal.empty()) return true;
        std::string sj, bad;
        std::size_t off = 0;
        if (!to_shift_jis(literal, sj, bad, off)) {
            // offsets in `literal` match the line except for the doubled braces; find the character again.
            std::size_t at = line_->text.find(bad, literal_start);
            error_at(static_cast<std::uint32_t>(at == std::string_view::npos ? literal_start : at),
                     unconvertible_message(bad));
            return false;
        }
        add(Slot::TextAppend, {kbn::Arg{arg::TextAppend::Text, 0, 0, std::vector<std::uint8_t>(sj.begin(), sj.end()), false, 0}});
        literal.clear();
        return true;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // A doubled brace adds one brace character to the literal.
        if ((c == '{' || c == '}') && i + 1 < s.size() && s[i + 1] == c) {
            literal.push_back(c);
            ++i;
            continue;
        }
        if (c == '}') return error_at(base + static_cast<std::uint32_t>(i), "'}' without '{' (write '}}' for the character)");
        if (c != '{') {
            if (literal.empty()) literal_start = base + static_cast<std::uint32_t>(i);
            literal.push_back(c);
            continue;
        }
        // The first '}' after '{' closes it, so an expression cannot contain '}'.
        std::size_t close = s.find('}', i);
        if (close == std::string_view::npos) return error_at(base + static_cast<std::uint32_t>(i), "'{' without '}'");
        // The literal before the brace is added first, which keeps the pieces in line order.
        if (!flush()) return;
        // Lex the inner expression as a line of its own, with offsets of this line.
        Line inner{line_->text.substr(0, base + close), line_->number, {}};
        bool in_comment = false;
        const Line* outer = line_;
        std::size_t outer_pos = pos_;
        lex_line(inner, in_comment, base + i + 1);
        line_ = &inner;
        pos_ = 0;
        // line_ and pos_ now point at the inner tokens. They are restored below before any return.
        if (!failed_) {
            NodePtr v = expression();
            expect_end();
            if (!failed_) {
                kbn::Arg a{arg::TextAppendValue::Value, 1, 0, {}, false, 0};
                // The kind is 3 for text, 2 for an expression that uses reals, and 1 otherwise.
                a.kind = v->type == Type::Text ? 3 : uses_real(*v) ? 2 : 1;
                check_integer_ops(*v, a.kind == 2);
                generate(*v, a.expr);
                if (!failed_) add(Slot::TextAppendValue, {std::move(a)});
            }
        }
        line_ = outer;
        pos_ = outer_pos;
        if (failed_) return;
        // Resumes after the closing brace; the loop's ++i steps past it.
        i = close;
    }
    if (!flush()) return;
    // The TextFlush target holds the line number instead of an instruction index.
    add(Slot::TextFlush, {target_arg(0, line_->number)});  // the line number: unnamed position
}

}  // namespace kv::dazoz::detail
