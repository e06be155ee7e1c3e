// The first pass: the variables and subroutine signatures of every file.
#include "tools/dazoz/compiler_internal.h"

namespace kv::dazoz::detail {

// Reads one type keyword and moves past it. On any other token it reports at the current position
// and returns empty, and every caller then stops reading the line.
std::optional<Type> Compiler::parse_type() {
    if (is_word("int")) return next(), Type::Int;
    if (is_word("real")) return next(), Type::Real;
    if (is_word("text")) return next(), Type::Text;
    error_here("expected a type: int, real or text");
    return std::nullopt;
}

// Walks every line of every parsed file, but records only variable declarations and subroutine
// headers; all other lines are skipped in this pass. The cursor, failure flag and nesting depth
// are reset before each line, so an error on one line does not stop the lines after it.
void Compiler::declare_pass() {
    for (std::size_t f = 0; f < parsed_.size(); ++f) {
        fileIndex_ = f;
        for (const Line& l : parsed_[f].lines) {
            line_ = &l;
            pos_ = 0;
            failed_ = false;
            depth_ = 0;
            if (l.tokens.empty()) continue;
            // The keyword is still unread here, so is_word("global") is checked a second time to
            // tell declaration which table the name goes into.
            if (is_word("global") || is_word("local")) declaration(is_word("global"));
            else if (is_word("sub")) sub_signature();
        }
    }
}

void Compiler::declaration(bool global) {
    next();
    auto type = parse_type();
    if (!type) return;
    const Token& name = next();
    if (name.kind != Tok::Ident) return error_at(name.offset, "expected a variable name");
    std::string key(name.text);
    // The target table is chosen first, but the duplicate check below looks in both tables
    // whatever the scope. Within one file a name is therefore either global or local, never both.
    // The locals of other files are not looked at.
    auto& table = global ? globals_ : parsed_[fileIndex_].locals;
    if (globals_.count(key) != 0 || parsed_[fileIndex_].locals.count(key) != 0) {
        return error_at(name.offset, "variable '" + key + "' is already declared");
    }
    if (key == "sys" || catalogue_slot(key) >= 0) return error_at(name.offset, "'" + key + "' is a reserved name");
    VarInfo v;
    v.type = *type;
    // The running element count is checked after each bracket. For example, [1000][5000] reaches
    // 5000000 at the second bracket and is refused there.
    std::uint64_t elements = 1;
    while (accept("[")) {
        std::uint32_t at = peek().offset;
        NodePtr n = expression();
        if (failed_) return;
        auto size = constant_int(*n);
        if (!size || *size < 1) return error_at(at, "an array size must be a constant of at least 1");
        elements *= static_cast<std::uint64_t>(*size);
        if (elements > 4000000) return error_at(at, "an array holds at most 4000000 elements");
        // The cast cannot lose bits, because the size is at most the element count just checked
        // against 4000000.
        v.dims.push_back(static_cast<std::uint32_t>(*size));
        if (!expect("]")) return;
    }
    // The dimension limit is checked only once all brackets have been read, so an array of 9
    // dimensions is refused at its name.
    if (v.dims.size() > 8) return error_at(name.offset, "an array has at most 8 dimensions");
    kbn::Variable def;
    def.scope = global ? 1 : 2;
    def.scriptNumber = static_cast<std::uint16_t>(fileIndex_);
    def.valueType = store_type(v.type);
    def.dimensions = v.dims;
    // For a real literal, both fields are filled and intValue truncates toward zero, so 2.7 gives
    // 2 and -2.7 gives -2. An integer constant folded by constant_int fills both fields the other
    // way.
    if (accept("=")) {
        std::uint32_t at = peek().offset;
        NodePtr n = expression();
        if (failed_) return;
        if (v.type == Type::Text) {
            if (n->kind != NodeKind::Text) return error_at(at, "the initial value of a text variable must be a text literal");
            def.textExpression = kbn::expr_text(n->sval);
        } else if (n->kind == NodeKind::Real) {  // a sign before a literal is folded into it
            double r = n->rval;
            def.realValue = r;
            def.intValue = static_cast<std::int64_t>(r);
        } else if (auto c = constant_int(*n)) {
            def.intValue = *c;
            def.realValue = static_cast<double>(*c);
        } else {
            return error_at(at, "the initial value must be a constant");
        }
    }
    // Trailing tokens fail the line before an id is taken, so a rejected declaration uses up no
    // id.
    expect_end();
    if (failed_) return;
    // The same counter numbers globals and locals of all files, and an id must fit in 16 bits.
    if (nextId_ > 65535) return error_at(name.offset, "too many variables");
    v.id = static_cast<std::uint16_t>(nextId_++);
    def.variableId = v.id;
    table.emplace(key, v);
    result_.set.variables.push_back(std::move(def));
}

void Compiler::sub_signature() {
    next();
    const Token& name = next();
    if (name.kind != Tok::Ident) return error_at(name.offset, "expected a subroutine name");
    SubInfo s;
    s.name = std::string(name.text);
    s.file = files_[fileIndex_].name;
    s.line = line_->number;
    s.column = column_of(line_->text, name.offset);
    if (!expect("(")) return;
    int counts[3] = {0, 0, 0};
    if (!accept(")")) {
        do {
            auto t = parse_type();
            if (!t) return;
            const Token& p = next();
            if (p.kind != Tok::Ident) return error_at(p.offset, "expected a parameter name");
            // The Type value indexes the three counters, so the limit is per type. For example, 16
            // int and 16 real parameters pass, but a 17th int is refused at its name.
            if (++counts[static_cast<int>(*t)] > 16) return error_at(p.offset, std::string("more than 16 ") + type_name(*t) + " parameters");
            s.params.emplace_back(*t, std::string(p.text));
        } while (accept(","));
        if (!expect(")")) return;
    }
    if (accept("->")) {
        int rcounts[3] = {0, 0, 0};
        do {
            std::uint32_t at = peek().offset;
            auto t = parse_type();
            if (!t) return;
            if (++rcounts[static_cast<int>(*t)] > 16) return error_at(at, "more than 16 return values of one type");
            s.returns.push_back(*t);
        } while (accept(","));
    }
    expect_end();
    if (failed_) return;
    // The duplicate check runs only after the whole header has parsed. The first definition stays
    // in place, and the message gives its file and line.
    if (subs_.count(s.name) != 0) {
        const SubInfo& o = subs_[s.name];
        return error_at(name.offset, "subroutine '" + s.name + "' is already defined at " + o.file + ":" +
                                         std::to_string(o.line));
    }
    subs_.emplace(s.name, std::move(s));
}

}  // namespace kv::dazoz::detail
