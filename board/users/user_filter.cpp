/*
 * Compiles a filter expression into a tree of nodes once, then tests raw records against it.
 * tokenize() cuts the text into tokens, Parser builds the tree by recursive descent, and matches()
 * walks it for a record and its place in the file. Names, operators and values are resolved while
 * parsing, so mistakes surface as a FilterError from the constructor, with the column to point at.
 * onlyIndex() and fieldsNamed() look only at the tree, so a caller can learn what a filter needs
 * before reading a record.
 */
#include "board/users/user_filter.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/users/user_values.h"
#include "record/field_table.h"

namespace board {

namespace {

// Has is the ~ operator, a search within a text; number() and date() refuse it, so it reaches only
// text fields.
enum class Op { Eq, Ne, Lt, Le, Gt, Ge, Has };

// Word is bare text and Text was in quotes, held without them. Only a Word can be a keyword, a
// field or a setting, while a value may be either.
struct Token {
    enum Kind { Word, Text, Operator, Colon, Open, Close, Bang, End } kind;
    std::string text;
    size_t column;  // 1-based
};

// The list ends with an End token even for an empty expression, and the parser relies on that to
// stop. For example, x>=10 gives x at column 1, >= at 2, 10 at 4 and End at 6.
std::vector<Token> tokenize(const std::string &s) {
    std::vector<Token> out;
    size_t i = 0;
    auto special = [](char c) {
        // strchr also finds the terminating zero, so a zero byte counts as special and ends a
        // word.
        return std::strchr("()!=<>~:\"", c) != nullptr || std::isspace(static_cast<unsigned char>(c));
    };
    while (i < s.size()) {
        char c = s[i];
        size_t column = i + 1;
        // Comes before the control character test, because tab and newline lie below 0x20 too and
        // would be refused there.
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            throw FilterError("a control character cannot be part of a filter", column);
        } else if (c == '(' || c == ')') {
            out.push_back({c == '(' ? Token::Open : Token::Close, std::string(1, c), column});
            ++i;
        } else if (c == ':') {
            out.push_back({Token::Colon, ":", column});
            ++i;
        } else if (c == '!' && (i + 1 >= s.size() || s[i + 1] != '=')) {
            out.push_back({Token::Bang, "!", column});
            ++i;
        } else if (c == '=' || c == '!' || c == '<' || c == '>' || c == '~') {
            std::string op(1, c);
            // Only !, < and > pair with a following =. A doubled == therefore becomes two
            // operators, and comparison() then refuses the second one where it wants a value.
            if ((c == '!' || c == '<' || c == '>') && i + 1 < s.size() && s[i + 1] == '=') op += '=';
            out.push_back({Token::Operator, op, column});
            i += op.size();
        } else if (c == '"') {
            // There is no escape: the next quote ends the text, so a value cannot contain one.
            size_t end = s.find('"', i + 1);
            if (end == std::string::npos) throw FilterError("a text in quotes has no closing quote", column);
            for (size_t k = i + 1; k < end; ++k)
                if (static_cast<unsigned char>(s[k]) < 0x20 || s[k] == 0x7F)
                    throw FilterError("a control character cannot be part of a filter", k + 1);
            out.push_back({Token::Text, s.substr(i + 1, end - i - 1), column});
            i = end + 1;
        } else {
            // The branches above have dealt with each special character, so the word has at least
            // one byte and the loop moves on. A minus is not special, which keeps 2027-01-03 in
            // one piece.
            size_t start = i;
            while (i < s.size() && !special(s[i])) ++i;
            out.push_back({Token::Word, s.substr(start, i - start), column});
        }
    }
    out.push_back({Token::End, "", s.size() + 1});
    return out;
}

}  // namespace

// One struct serves all kinds, each using only some of its members. A node owns its parts; `field`
// is set for Compare and HasFlags alone and stays null otherwise, which fieldsNamed() depends on.
// A new node is of kind All and matches every record.
struct UserFilter::Node {
    enum Kind { And, Or, Not, Compare, UserNumber, HasFlags, Setting, All } kind = All;
    // And, Or: every term of the chain, however long, side by side; Not: one.
    std::vector<std::unique_ptr<Node>> parts;
    const RecordField *field = nullptr;
    Op op = Op::Eq;
    std::string text;  // texts: case folded
    long long number = 0;  // numbers; dates as day numbers; Nd as days
    bool daysSince = false;  // a date against Nd
    long todayNumber = 0;  // with daysSince: today, read once, as the filter is read
    uint32_t mask = 0;  // flags and settings

    // `index`: the record's place in the file, from 0.
    bool eval(const unsigned char *r, int index) const {
        switch (kind) {
        case All: return true;
        case And:
            for (const auto &p : parts)
                if (!p->eval(r, index)) return false;
            return true;
        case Or:
            for (const auto &p : parts)
                if (p->eval(r, index)) return true;
            return false;
        case Not: return !parts[0]->eval(r, index);
        // One bit is enough here, whereas HasFlags below wants every bit of its mask: flags:AB
        // needs both A and B. Settings are read from their own fixed field, so the node names
        // none.
        case Setting: return (loadLe32(r + field::settings.offset) & mask) != 0;
        case HasFlags: return (loadLe32(r + field->offset) & mask) == mask;
        case Compare: return compare(r);
        // Users are counted from 1 and places from 0, so the record at place 4 is tested as user
        // 5.
        case UserNumber: return ordered<long long>(index + 1LL, number);
        }
        return false;
    }

    // Shared by texts and numbers. Callers widen numbers to long long first, so that signed and
    // unsigned fields compare by value.
    template <typename T>
    bool ordered(T a, T b) const {
        switch (op) {
        case Op::Eq: return a == b;
        case Op::Ne: return a != b;
        case Op::Lt: return a < b;
        case Op::Le: return a <= b;
        case Op::Gt: return a > b;
        case Op::Ge: return a >= b;
        case Op::Has: return false;
        }
        return false;
    }

    bool compare(const unsigned char *r) const {
        const unsigned char *p = r + field->offset;
        switch (field->kind) {
        case FieldKind::Text: {
            // The filter's text was folded during parsing, so folding the record's value here
            // makes both = and ~ ignore case.
            std::string v = foldCase(valueText(*field, r));
            if (op == Op::Has) return v.find(text) != std::string::npos;
            return ordered(v, text);
        }
        case FieldKind::Date: {
            long day = dayNumber(p);
            // A negative day number counts as no date, and here as endlessly long ago: > 90d
            // matches it and < 90d does not. With today as 20000 and the record at 19900, the
            // value compared is 100.
            if (daysSince) return ordered<long long>(day < 0 ? LLONG_MAX : todayNumber - day, number);
            // Against a written date, a record without one satisfies only !=.
            if (day < 0) return op == Op::Ne;
            return ordered<long long>(day, number);
        }
        case FieldKind::U8: return ordered<long long>(p[0], number);
        case FieldKind::U16: return ordered<long long>(loadLe16(p), number);
        // The cast brings the sign back: stored bytes FF FF must compare as -1, not 65535.
        case FieldKind::I16: return ordered<long long>(static_cast<int16_t>(loadLe16(p)), number);
        case FieldKind::U32: return ordered<long long>(loadLe32(p), number);
        case FieldKind::I32: return ordered<long long>(static_cast<int32_t>(loadLe32(p)), number);
        default: return false;
        }
    }
};

namespace {

using Node = UserFilter::Node;

// Each level calls the next tighter one: or, and, not, then a single term. So a or b and not c is
// read as a or (b and (not c)). One token of lookahead decides every choice.
class Parser {
  public:
    explicit Parser(const std::string &s) : tokens_(tokenize(s)) {}

    std::unique_ptr<Node> parse() {
        // An empty expression gives the default node, which matches every record.
        if (peek().kind == Token::End) return std::make_unique<Node>();
        auto n = orExpr();
        if (peek().kind != Token::End)
            throw FilterError("expected and, or or the end, found \"" + peek().text + "\"", peek().column);
        return n;
    }

  private:
    const Token &peek() const { return tokens_[at_]; }
    // Stays on the End token instead of passing it, so peek() is in range however often this is
    // called.
    Token take() { return tokens_[at_ < tokens_.size() - 1 ? at_++ : at_]; }
    // `word` must be given in folded form, since only the token's text is folded here.
    bool keyword(const char *word) const { return peek().kind == Token::Word && foldCase(peek().text) == word; }

    // One node for a whole chain of `word`: the chain adds no depth.
    template <class Term>
    std::unique_ptr<Node> chain(Node::Kind kind, const char *word, Term term) {
        auto first = (this->*term)();
        // A lone term is returned without a wrapper, so a single comparison is itself the root.
        // Three terms joined by or become one node with three parts.
        if (!keyword(word)) return first;
        auto n = std::make_unique<Node>();
        n->kind = kind;
        n->parts.push_back(std::move(first));
        while (keyword(word)) {
            take();
            n->parts.push_back((this->*term)());
        }
        return n;
    }
    std::unique_ptr<Node> orExpr() { return chain(Node::Or, "or", &Parser::andExpr); }
    std::unique_ptr<Node> andExpr() { return chain(Node::And, "and", &Parser::unary); }

    // The reading, the matching and the freeing of a filter recurse as deep
    // as it nests: bounded, so that no command line can exhaust the stack.
    static constexpr int kMostDepth = 64;
    // Must be a named local that lives through the recursive call, as its destructor gives the
    // level back. Parentheses and nots share the count: not (not (x = 1)) reaches 4. Level 64 is
    // allowed and 65 throws.
    struct Deeper {
        Deeper(int &depth, size_t column) : depth(depth) {
            if (++depth > kMostDepth)
                throw FilterError("( and not nest at most " + std::to_string(kMostDepth) + " deep", column);
        }
        ~Deeper() { --depth; }
        int &depth;
    };
    int depth_ = 0;

    std::unique_ptr<Node> unary() {
        if (peek().kind == Token::Bang || keyword("not")) {
            Deeper deeper(depth_, take().column);
            auto n = std::make_unique<Node>();
            n->kind = Node::Not;
            // Recursing into unary() and not orExpr() binds the not to the next term alone: not a
            // and b means (not a) and b.
            n->parts.push_back(unary());
            return n;
        }
        return primary();
    }

    // ( ... ), flags:LETTERS, a setting's name, or a comparison.
    std::unique_ptr<Node> primary() {
        Token t = take();
        if (t.kind == Token::Open) {
            Deeper deeper(depth_, t.column);
            auto n = orExpr();
            if (peek().kind != Token::Close)
                throw FilterError("expected ) to close the ( at " + std::to_string(t.column), peek().column);
            take();
            return n;
        }
        // A stray not needs no test here, because unary() has already taken it.
        if (t.kind != Token::Word || keyword_(t, "and") || keyword_(t, "or"))
            throw FilterError(t.kind == Token::End ? "expected a comparison, found the end"
                                                   : "expected a comparison, found \"" + t.text + "\"",
                              t.column);
        // The token after the name settles the form: a colon means flags, an operator a
        // comparison, and anything else leaves the name to stand as a setting.
        if (peek().kind == Token::Colon) return hasFlags(t);
        if (peek().kind != Token::Operator) return setting(t);
        return comparison(t);
    }

    // FIELD:LETTERS, with FIELD a set of flags.
    std::unique_ptr<Node> hasFlags(const Token &t) {
        take();
        const RecordField *f = userFieldNamed(t.text);
        if (!f || f->kind != FieldKind::Flags)
            throw FilterError("\"" + t.text + "\" is not a set of flags (flags, expFlagsOn, expFlagsOff)", t.column);
        Token letters = take();
        if (letters.kind != Token::Word && letters.kind != Token::Text)
            throw FilterError("expected flag letters after " + t.text + ":", letters.column);
        auto n = std::make_unique<Node>();
        n->kind = Node::HasFlags;
        n->field = f;
        for (char c : letters.text) {
            // Letters may come in either case and any order, as each just adds its bit to the
            // mask; position 0 means there is no such flag.
            int position = flagPosition(std::toupper(static_cast<unsigned char>(c)));
            if (position == 0)
                throw FilterError(std::string("'") + c + "' is not a flag letter (A-Z, 1-6)", letters.column);
            n->mask |= flagMask(position);
        }
        return n;
    }

    // A settings name alone: that setting is on.
    std::unique_ptr<Node> setting(const Token &t) {
        // Only the typed name is folded, so the table's names have to be in folded form already.
        for (const SettingsBitName &b : kSettingsBits)
            if (foldCase(t.text) == b.name) {
                auto n = std::make_unique<Node>();
                n->kind = Node::Setting;
                n->mask = b.mask;
                return n;
            }
        throw FilterError("\"" + t.text + "\" is neither a setting nor followed by = != < <= > >= ~ or :", t.column);
    }

    static bool wholeNumber(const std::string &s, long long &out) {
        if (s.empty()) return false;
        // strtoll sets errno on overflow but never clears it, so an old error would otherwise
        // refuse a good number. A sign is accepted, which the signed fields need.
        errno = 0;
        char *end = nullptr;
        out = std::strtoll(s.c_str(), &end, 10);
        return errno == 0 && *end == 0;
    }

    // tokenize() makes only seven operators, so whatever matches none of the six tests is ~.
    static Op opOf(const std::string &text) {
        return text == "=" ? Op::Eq
            : text == "!=" ? Op::Ne
            : text == "<"  ? Op::Lt
            : text == "<=" ? Op::Le
            : text == ">"  ? Op::Gt
            : text == ">=" ? Op::Ge
                           : Op::Has;
    }

    // FIELD OP VALUE, or user OP NUMBER: the user number, as the editor
    // shows it, is no field of the record.
    std::unique_ptr<Node> comparison(const Token &t) {
        const bool userNumber = foldCase(t.text) == "user";
        const RecordField *f = userNumber ? nullptr : userFieldNamed(t.text);
        if (!f && !userNumber)
            throw FilterError("there is no field \"" + t.text + "\" (board users --help lists them)", t.column);
        Token op = take();
        Token value = take();
        if (value.kind != Token::Word && value.kind != Token::Text)
            throw FilterError("expected a value after " + op.text, value.column);
        auto n = std::make_unique<Node>();
        n->kind = userNumber ? Node::UserNumber : Node::Compare;
        n->field = f;
        n->op = opOf(op.text);
        // The user number has no field to ask for a kind, so it poses as U32 and ends in number()
        // by the default case.
        switch (userNumber ? FieldKind::U32 : f->kind) {
        case FieldKind::Text: n->text = foldCase(value.text); break;
        case FieldKind::Date: date(*n, op, value); break;
        case FieldKind::Flags:
        case FieldKind::Settings:
        case FieldKind::Bytes:
            throw FilterError("\"" + t.text + "\" is compared with flags:LETTERS or by setting names", t.column);
        default: number(*n, op, value);
        }
        return n;
    }

    void number(Node &n, const Token &op, const Token &value) {
        if (n.op == Op::Has) throw FilterError("~ compares texts; a number takes = != < <= > >=", op.column);
        if (!wholeNumber(value.text, n.number))
            throw FilterError("expected a number, not \"" + value.text + "\"", value.column);
    }

    // YYYY-MM-DD, or Nd: the days since.
    void date(Node &n, const Token &op, const Token &value) {
        if (n.op == Op::Has) throw FilterError("~ compares texts; a date takes = != < <= > >=", op.column);
        const std::string &v = value.text;
        // 90d is read as 90 once its last letter is cut off. A bare d leaves an empty number,
        // fails here and goes on to be tried as a date.
        if (!v.empty() && (v.back() == 'd' || v.back() == 'D') && wholeNumber(v.substr(0, v.size() - 1), n.number)) {
            n.daysSince = true;
            // Taking the day here measures every record against the same one, even if midnight
            // passes during a run.
            n.todayNumber = today();
            return;
        }
        // The date is stored into a scratch record by setValue() and read back by dayNumber(), so
        // the filter's day is numbered exactly as the records' days are.
        unsigned char record[kMaxRecordSize] = {};
        if (v.empty() || setValue(*n.field, v, record).has_value())
            throw FilterError("a date is YYYY-MM-DD or a number of days like 90d, not \"" + v + "\"", value.column);
        n.number = dayNumber(record + n.field->offset);
    }

    // For a token already taken, where keyword() looks at the next one.
    static bool keyword_(const Token &t, const char *word) { return t.kind == Token::Word && foldCase(t.text) == word; }

    std::vector<Token> tokens_;
    size_t at_ = 0;
};

}  // namespace

// Nodes hold their own copies of the texts, so the tree outlives the parser and its tokens.
UserFilter::UserFilter(const std::string &expression) : root_(Parser(expression).parse()) {}
// The destructor and moves are defined here because deleting the tree needs Node to be complete.
UserFilter::~UserFilter() = default;
UserFilter::UserFilter(UserFilter &&) noexcept = default;
UserFilter &UserFilter::operator=(UserFilter &&) noexcept = default;

bool UserFilter::matches(const unsigned char *record, int index) const { return root_->eval(record, index); }

// Gives the one place where a match can lie, if the filter is user = N or an and chain with such a
// term. The record there must still go through matches(): user = 3 and user = 5 gives 2, though
// nothing matches. No result means only that the whole file has to be searched, as when the term
// sits under an or, a not or inner parentheses.
std::optional<int> UserFilter::onlyIndex() const {
    const Node *n = root_.get();
    auto only = [](const Node *term) -> std::optional<int> {
        if (term->kind == Node::UserNumber && term->op == Op::Eq && term->number >= 1 && term->number <= 32767)
            return static_cast<int>(term->number - 1);
        return std::nullopt;
    };
    if (n->kind == Node::And)
        for (const auto &part : n->parts)
            if (auto index = only(part.get())) return index;
    return only(n);
}

// Lists each field once, in the order the expression first names it. User numbers and settings
// have no field in their nodes and are left out.
std::vector<const RecordField *> UserFilter::fieldsNamed() const {
    std::vector<const RecordField *> named;
    // A lambda cannot name itself, so it is handed itself as `self` to go down into the parts.
    auto walk = [&named](const Node &n, auto &self) -> void {
        if (n.field && std::find(named.begin(), named.end(), n.field) == named.end()) named.push_back(n.field);
        for (const auto &p : n.parts) self(*p, self);
    };
    if (root_) walk(*root_, walk);
    return named;
}

}  // namespace board
