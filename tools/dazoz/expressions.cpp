// Expressions: parsing by precedence levels, the type checks, constant folding and the
// lowering into the evaluator's bytes.
#include "tools/dazoz/compiler_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv::dazoz::detail {

// A linear search over system_ids() that needs an exact, case-sensitive match. It returns a
// pointer into that table, or nullptr, which system_value turns into an "unknown system value"
// error.
const SystemId* find_system_value(std::string_view name) {
    for (const SystemId& s : system_ids()) {
        if (name == s.name) return &s;
    }
    return nullptr;
}

namespace {

// Binary levels, loosest first.
struct BinOp {
    // The exact token text that selects this operator.
    std::string_view spelling;
    // The evaluator opcode that generate emits after both operands of a step.
    std::uint8_t op;
};
// Index 0 is the loosest level and the last is the tightest. binary(level) parses its operands
// with binary(level + 1), so a later level binds tighter. For example, in a + b * c the * chain is
// built inside the right operand of +. The static table is built once, on first use.
const std::vector<std::vector<BinOp>>& levels() {
    static const std::vector<std::vector<BinOp>> l = {
        {{"||", kOpOr}},
        {{"&&", kOpAnd}},
        {{"|", kOpBitOr}},
        {{"^", kOpBitXor}},
        {{"&", kOpBitAnd}},
        {{"==", kOpEqual}, {"!=", kOpNotEqual}},
        {{"<", kOpLess}, {"<=", kOpLessOrEqual}, {">", kOpGreater}, {">=", kOpGreaterOrEqual}},
        {{"+", kOpAdd}, {"-", kOpSubtract}},
        {{"*", kOpMultiply}, {"/", kOpDivide}, {"%", kOpModulo}},
    };
    return l;
}

// How deep brackets, parentheses and conversions may nest in one expression. The
// parser and the tree walks recurse once per level (a dozen frames each), so the
// bound keeps them far below the smallest stack the tool runs on, sanitizers included.
constexpr int kMaxNesting = 256;

}  // namespace

// Wraps expression() for parentheses, indices and str()/num() so that their nesting is counted in
// depth_. Past the limit it reports an error and returns a fresh empty node, so callers still get
// a non-null pointer. depth_ is lowered again even when the inner parse fails.
NodePtr Compiler::nested_expression(std::uint32_t offset) {
    if (depth_ >= kMaxNesting) {
        error_at(offset, "expression nested more than " + std::to_string(kMaxNesting) +
                             " levels deep (brackets, parentheses and conversions)");
        return std::make_unique<Node>();
    }
    ++depth_;
    NodePtr n = expression();
    --depth_;
    return n;
}

// The type of a chain after one more operator and its right operand.
void Compiler::combine(Node& chain, const Step& step, Type b, std::string_view spelling) {
    const Type a = chain.type;
    const bool texts = a == Type::Text || b == Type::Text;
    const std::uint32_t at = step.offset;
    // The chain's type is updated step by step from left to right. For example, in 1 + 2 + 3.0 the
    // first step gives Int and the second gives Real. Even after an error a type is still set, so
    // the tree stays consistent.
    switch (step.op) {
        case kOpAdd:
            if (a == Type::Text && b == Type::Text) chain.type = Type::Text;
            else if (texts) error_at(at, "cannot combine text and a number with '+': convert with str() or num()");
            else chain.type = (a == Type::Real || b == Type::Real) ? Type::Real : Type::Int;
            break;
        case kOpEqual: case kOpNotEqual:
            // Text may be compared only with text. Int and Real may be compared with each other,
            // and any comparison yields Int.
            if (texts && a != b) error_at(at, "cannot compare text with a number");
            chain.type = Type::Int;
            break;
        case kOpSubtract: case kOpMultiply: case kOpDivide:
            if (texts) error_at(at, quoted(spelling) + " needs numbers, not text");
            chain.type = (a == Type::Real || b == Type::Real) ? Type::Real : Type::Int;
            break;
        case kOpModulo: case kOpBitAnd: case kOpBitOr: case kOpBitXor:
            // Both operands must already be Int, so 5 % 2.0 is refused here, before any
            // real-arithmetic check.
            if (a != Type::Int || b != Type::Int) error_at(at, quoted(spelling) + " needs integers");
            chain.type = Type::Int;
            break;
        default:  // ordering and logic
            if (texts) error_at(at, quoted(spelling) + " needs numbers, not text");
            chain.type = Type::Int;
            break;
    }
}

// Builds one flat Binary node per level, holding n+1 operands and n steps, rather than nested
// pairs; generate applies the steps in order, which makes them left-associative. For example, 1 -
// 2 - 3 gives kids [1,2,3] and steps [-,-], which means (1-2)-3. When no operator of this level
// follows, the operand is returned as it is, so no wrapper nodes pile up.
NodePtr Compiler::binary(int level) {
    if (level == static_cast<int>(levels().size())) return unary();
    NodePtr left = binary(level + 1);
    NodePtr chain;  // made at the first operator of this level
    while (!failed_) {
        const Token& t = peek();
        if (t.kind != Tok::Punct) break;
        const BinOp* found = nullptr;
        // Operators are compared as whole tokens, so "<" does not match a "<=" token. The
        // spellings within a level are distinct, so at most one entry matches.
        for (const BinOp& b : levels()[static_cast<std::size_t>(level)]) {
            if (t.text == b.spelling) found = &b;
        }
        if (found == nullptr) break;
        const Step step{found->op, t.offset};
        next();
        NodePtr right = binary(level + 1);
        if (failed_) break;
        // The chain is created only at the first operator, and its type starts as the left
        // operand's type before combine updates it.
        if (!chain) {
            chain = std::make_unique<Node>();
            chain->kind = NodeKind::Binary;
            chain->type = left->type;
            chain->kids.push_back(std::move(left));
        }
        combine(*chain, step, right->type, found->spelling);
        // The node's offset follows the latest operator, so later errors about the whole chain
        // point at its last operator.
        chain->offset = step.offset;
        chain->steps.push_back(step);
        chain->kids.push_back(std::move(right));
    }
    return chain ? std::move(chain) : std::move(left);
}

// Prefix signs are applied from the operand outward, so in -!x the ! is applied first. A '+' is
// dropped. A '-' directly on an Int or Real literal is folded into the literal, and the unsigned
// negation lets INT64_MIN wrap to itself. Other signs stack as steps of a single Unary node, and
// '!' and '~' turn the result type to Int while '-' keeps it, so -x stays Real when x is real.
NodePtr Compiler::unary() {
    // The signs before an operand are read in a loop and applied innermost first.
    std::vector<Step> signs;
    for (const Token* t = &peek(); t->kind == Tok::Punct && (t->text == "-" || t->text == "!" || t->text == "~" || t->text == "+");
         t = &peek()) {
        // The sign character is stored as its own code for now; below, '-' becomes kOpNegate,
        // while '!' and '~' keep their character codes.
        signs.push_back({static_cast<std::uint8_t>(t->text[0]), t->offset});
        next();
    }
    NodePtr operand = primary();
    for (auto s = signs.rbegin(); s != signs.rend() && !failed_; ++s) {
        const char c = static_cast<char>(s->op);
        if (c == '+') continue;
        if (operand->type == Type::Text) {
            error_at(s->offset, std::string("'") + c + "' needs a number, not text");
            break;
        }
        if (c == '-' && operand->kind == NodeKind::Int) {
            operand->ival = static_cast<std::int64_t>(0ull - static_cast<std::uint64_t>(operand->ival));
            continue;
        }
        if (c == '-' && operand->kind == NodeKind::Real) {
            operand->rval = -operand->rval;
            continue;
        }
        // Only '~' needs an integer; '!' is accepted on a real operand.
        if (c == '~' && operand->type != Type::Int) {
            error_at(s->offset, "'~' needs an integer");
            break;
        }
        if (operand->kind != NodeKind::Unary) {
            auto n = std::make_unique<Node>();
            n->kind = NodeKind::Unary;
            n->type = operand->type;
            n->kids.push_back(std::move(operand));
            operand = std::move(n);
        }
        operand->steps.push_back({c == '-' ? kOpNegate : static_cast<std::uint8_t>(c), s->offset});
        if (c != '-') operand->type = Type::Int;
        operand->offset = s->offset;
    }
    return operand;
}

// Names are resolved in this order: a parameter of the current subroutine, then this file's
// locals, then globals. A parameter's index counts only the earlier parameters of its own type.
// For example, with (int a, real b, int c), c is entry 1 of the int parameter array. The returned
// record is one shared object that the next parameter lookup overwrites, which is why primary
// copies it. Text parameters are not writable.
const VarInfo* Compiler::lookup(std::string_view name) const {
    static thread_local VarInfo param;
    std::string key(name);
    if (sub_ != nullptr) {
        std::uint32_t counts[3] = {0, 0, 0};
        for (const auto& [type, pname] : sub_->params) {
            std::uint32_t k = counts[static_cast<int>(type)]++;
            if (pname == name) {
                param = VarInfo{};
                param.type = type;
                param.isParam = true;
                param.paramIndex = k;
                param.id = type == Type::Int ? kSysParamInt : type == Type::Real ? kSysParamReal : kSysParamText;
                param.writable = type != Type::Text;
                return &param;
            }
        }
    }
    const auto& locals = parsed_[fileIndex_].locals;
    if (auto it = locals.find(key); it != locals.end()) return &it->second;
    if (auto it = globals_.find(key); it != globals_.end()) return &it->second;
    return nullptr;
}

// Called after "sys" has been read; it expects '.' and a known name. The SystemId type numbering
// sits one above Type's, hence the minus one. A positive element count makes the value a
// one-dimensional array. Like lookup, it returns a shared record that the next call overwrites.
const VarInfo* Compiler::system_value(std::uint32_t offset) {
    static thread_local VarInfo sys;
    if (!expect(".")) return nullptr;
    const Token& n = next();
    const SystemId* s = n.kind == Tok::Ident ? find_system_value(n.text) : nullptr;
    if (s == nullptr) {
        error_at(n.kind == Tok::Ident ? n.offset : offset, "unknown system value 'sys." + std::string(n.text) + "'");
        return nullptr;
    }
    sys = VarInfo{};
    sys.id = s->id;
    sys.type = static_cast<Type>(static_cast<int>(s->type) - 1);
    if (s->elements > 0) sys.dims = {s->elements};
    sys.isSystem = true;
    return &sys;
}

// A parameter read becomes an indexed read of the system parameter array for its type, with one
// child carrying k in ival as the index.
NodePtr Compiler::param_node(std::uint16_t sys_id, std::uint32_t k, Type t) const {
    auto n = std::make_unique<Node>();
    n->kind = NodeKind::Var;
    n->id = sys_id;
    n->type = t;
    n->indexed = true;
    auto idx = std::make_unique<Node>();
    idx->ival = k;
    n->kids.push_back(std::move(idx));
    return n;
}

// Parameters take no brackets and return early. Any other variable reads [index] suffixes, and
// each index must be Int. A constant index is checked against its declared bound. For example,
// with x[10], both x[10] and x[-1] are refused as outside 0..9. The number of indices must equal
// the number of dimensions, unless a bare reference is allowed while wholeReference_ is set.
NodePtr Compiler::variable_operand(const VarInfo& v, std::uint32_t offset, bool reference) {
    if (v.isParam) {
        NodePtr n = param_node(v.id, v.paramIndex, v.type);
        n->offset = offset;
        if (reference) n->kind = NodeKind::Ref;
        return n;
    }
    auto n = std::make_unique<Node>();
    n->kind = reference ? NodeKind::Ref : NodeKind::Var;
    n->id = v.id;
    n->type = v.type;
    n->offset = offset;
    while (is("[")) {
        std::uint32_t at = next().offset;
        NodePtr idx = nested_expression(at);
        if (failed_) return n;
        if (idx->type != Type::Int) {
            error_at(at, "an index must be an integer");
            return n;
        }
        std::size_t d = n->kids.size();
        if (d < v.dims.size()) {
            auto c = constant_int(*idx);
            if (c && (*c < 0 || static_cast<std::uint64_t>(*c) >= v.dims[d])) {
                error_at(at, "index " + std::to_string(*c) + " is outside 0.." + std::to_string(v.dims[d] - 1));
                return n;
            }
        }
        n->kids.push_back(std::move(idx));
        if (!expect("]")) return n;
        // indexed becomes true only after a bracket, so a scalar is emitted as a plain
        // kOpVariable.
        n->indexed = true;
    }
    if (n->kids.size() != v.dims.size() && !(reference && wholeReference_ && n->kids.empty())) {
        error_at(offset, "this variable needs " + std::to_string(v.dims.size()) + " index" +
                             (v.dims.size() == 1 ? "" : "es") + ", not " + std::to_string(n->kids.size()));
    }
    return n;
}

NodePtr Compiler::primary() {
    const Token& t = peek();
    auto n = std::make_unique<Node>();
    n->offset = t.offset;
    switch (t.kind) {
        case Tok::Int:
            n->kind = NodeKind::Int;
            n->ival = t.ival;
            next();
            return n;
        case Tok::Real:
            n->kind = NodeKind::Real;
            n->type = Type::Real;
            n->rval = t.rval;
            next();
            return n;
        case Tok::Text:
            n->kind = NodeKind::Text;
            n->type = Type::Text;
            n->sval = t.sval;
            next();
            return n;
        case Tok::Punct:
            // A parenthesised expression returns its inner node itself, with the inner node's own
            // type and offset.
            if (t.text == "(") {
                next();
                NodePtr inner = nested_expression(n->offset);
                expect(")");
                return inner;
            }
            // A reference node is given type Int whatever the variable's type, and uses_real skips
            // Ref nodes, so &r of a real variable does not make an expression real.
            if (t.text == "&") {
                next();
                const Token& name = next();
                if (name.kind != Tok::Ident) {
                    error_at(name.offset, "expected a variable name after '&'");
                    return n;
                }
                const VarInfo* v = name.text == "sys" ? system_value(name.offset) : lookup(name.text);
                if (v == nullptr) {
                    if (!failed_) error_at(name.offset, "undeclared variable '" + std::string(name.text) + "'");
                    return n;
                }
                VarInfo copy = *v;  // lookups while parsing indices reuse the same record
                NodePtr r = variable_operand(copy, name.offset, true);
                r->type = Type::Int;
                return r;
            }
            break;
        case Tok::Ident: {
            std::string_view word = t.text;
            next();
            // str and num count as conversions only when "(" follows; otherwise the word is looked
            // up as a variable name. num() yields Int.
            if ((word == "str" || word == "num") && is("(")) {
                next();
                NodePtr arg = nested_expression(n->offset);
                if (failed_) return arg;
                expect(")");
                if (word == "str" && arg->type == Type::Text) error_at(n->offset, "str() converts a number, not text");
                if (word == "num" && arg->type != Type::Text) error_at(n->offset, "num() converts text, not a number");
                n->kind = word == "str" ? NodeKind::Str : NodeKind::Num;
                n->type = word == "str" ? Type::Text : Type::Int;
                n->kids.push_back(std::move(arg));
                return n;
            }
            const VarInfo* v = word == "sys" ? system_value(n->offset) : lookup(word);
            if (v == nullptr) {
                if (!failed_) error_at(n->offset, "undeclared variable '" + std::string(word) + "'");
                return n;
            }
            VarInfo copy = *v;  // lookups while parsing indices reuse the same record
            return variable_operand(copy, n->offset, false);
        }
        default:
            break;
    }
    // Reached for any punctuation other than "(" and "&", and for every other token kind not
    // handled above.
    error_at(t.offset, "expected a value, found '" + describe(t) + "'");
    return n;
}

// Reports whether any non-reference node in the tree is Real. It does not descend into a
// variable's children, because those are indices and indices are always Int.
bool Compiler::uses_real(const Node& n) const {
    if (n.type == Type::Real && n.kind != NodeKind::Ref) return true;
    if (n.kind == NodeKind::Var || n.kind == NodeKind::Ref) return false;  // indices are integers
    for (const NodePtr& k : n.kids) {
        if (uses_real(*k)) return true;
    }
    return false;
}

// Remainder and the bitwise operators keep their left operand in real arithmetic.
bool Compiler::check_integer_ops(const Node& n, bool real_arith) {
    if (!real_arith) return true;
    for (auto s = n.steps.rbegin(); s != n.steps.rend(); ++s) {
        if (n.kind == NodeKind::Binary && (s->op == kOpModulo || s->op == kOpBitAnd || s->op == kOpBitOr || s->op == kOpBitXor)) {
            error_at(s->offset, "'%', '&', '|' and '^' cannot be used in an expression computed in reals");
            return false;
        }
        if (n.kind == NodeKind::Unary && s->op == '~') {
            error_at(s->offset, "'~' cannot be used in an expression computed in reals");
            return false;
        }
    }
    if (n.kind == NodeKind::Var || n.kind == NodeKind::Ref) return true;
    for (const NodePtr& k : n.kids) {
        if (!check_integer_ops(*k, real_arith)) return false;
    }
    return true;
}

// Folds Int literals, chains of negation, and + - * / chains whose every operand folds. The
// arithmetic wraps in 64 bits through unsigned values. Division by zero, or INT64_MIN divided by
// -1, gives 0, and other division truncates, so 7 / -2 is -3. Any other operator, '!', '~', a Real
// or a variable gives nullopt.
std::optional<std::int64_t> Compiler::constant_int(const Node& n) const {
    if (n.kind == NodeKind::Int) return n.ival;
    if (n.kind == NodeKind::Unary) {
        auto v = constant_int(*n.kids[0]);
        for (const Step& s : n.steps) {
            if (!v || s.op != kOpNegate) return std::nullopt;
            v = static_cast<std::int64_t>(0ull - static_cast<std::uint64_t>(*v));
        }
        return v;
    }
    if (n.kind == NodeKind::Binary) {
        auto a = constant_int(*n.kids[0]);
        for (std::size_t i = 0; a && i < n.steps.size(); ++i) {
            auto b = constant_int(*n.kids[i + 1]);
            if (!b) return std::nullopt;
            auto ua = static_cast<std::uint64_t>(*a), ub = static_cast<std::uint64_t>(*b);
            switch (n.steps[i].op) {
                case kOpAdd: a = static_cast<std::int64_t>(ua + ub); break;
                case kOpSubtract: a = static_cast<std::int64_t>(ua - ub); break;
                case kOpMultiply: a = static_cast<std::int64_t>(ua * ub); break;
                case kOpDivide: a = *b == 0 || (*b == -1 && *a == INT64_MIN) ? 0 : *a / *b; break;
                default: return std::nullopt;
            }
        }
        return a;
    }
    return std::nullopt;
}

// Emits postfix bytes, with operands always before their operator. A real literal is written as
// kOpReal followed by its 8 bit-pattern bytes, least significant first, whatever the host byte
// order. A variable is a prefix character followed by its id low byte then high byte, where a
// reference always uses '`'. An indexed access is written as kOpIndexed, then the index
// expressions, then kOpClose.
void Compiler::generate(const Node& n, std::vector<std::uint8_t>& code, char prefix) const {
    switch (n.kind) {
        case NodeKind::Int: emit_int(code, n.ival); break;
        case NodeKind::Real: {
            std::uint8_t b[8];
            std::uint64_t bits;
            std::memcpy(&bits, &n.rval, 8);
            for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(bits >> (8 * i));
            emit_op(code, kOpReal, b, 8);
            break;
        }
        case NodeKind::Text: {
            std::vector<std::uint8_t> t = kbn::expr_text(n.sval);
            code.insert(code.end(), t.begin(), t.end());
            break;
        }
        case NodeKind::Var:
        case NodeKind::Ref: {
            char p = n.kind == NodeKind::Ref ? '`' : prefix;
            std::uint8_t operand[3] = {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(n.id),
                                       static_cast<std::uint8_t>(n.id >> 8)};
            if (!n.indexed) {
                emit_op(code, kOpVariable, operand, 3);
                break;
            }
            emit_op(code, kOpIndexed, operand, 3);
            for (const NodePtr& k : n.kids) generate(*k, code);
            emit_op(code, kOpClose);
            break;
        }
        case NodeKind::Unary:
            generate(*n.kids[0], code);
            for (const Step& s : n.steps) {
                // The evaluator has no separate opcodes for '!' and '~' here: !x is written as x,
                // 0, kOpEqual, and ~x as x, -1, kOpBitXor.
                if (s.op == kOpNegate) emit_op(code, kOpNegate);
                else if (s.op == '!') emit_int(code, 0), emit_op(code, kOpEqual);
                else emit_int(code, -1), emit_op(code, kOpBitXor);
            }
            break;
        case NodeKind::Binary:
            generate(*n.kids[0], code);
            for (std::size_t i = 0; i < n.steps.size(); ++i) {
                generate(*n.kids[i + 1], code);
                emit_op(code, n.steps[i].op);
            }
            break;
        case NodeKind::Str:
            generate(*n.kids[0], code);
            emit_op(code, kOpToText);
            break;
        case NodeKind::Num:
            generate(*n.kids[0], code);
            emit_op(code, kOpToNumber);
            break;
    }
}

// Accepts an Int or Real result and rejects text, reporting at the expression's first token with
// the caller's noun, for example "the count must be a number, not text".
NodePtr Compiler::numeric_expression(const char* what) {
    std::uint32_t at = peek().offset;
    NodePtr n = expression();
    if (!failed_ && n->type == Type::Text) error_at(at, std::string(what) + " must be a number, not text");
    return n;
}

}  // namespace kv::dazoz::detail
