#include "platform/db/FilterExpression.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/sys/SysUtils.h"

namespace vcl {

namespace {

enum class TKind : uint8_t { Null, Bool, Num, Str };

enum class TNodeKind : uint8_t {
    Const, Field, And, Or, Not, Compare, In, IsNull, Like, Arith, Negate, Func
};

enum TCmpOp : uint8_t { opEq, opNe, opLt, opGt, opLe, opGe };
enum TFunc : uint8_t { fnUpper, fnLower, fnTrim, fnTrimLeft, fnTrimRight, fnSubstring, fnYear, fnMonth, fnDay };

// Static kind of what a node yields.
enum class TType : uint8_t { Any, Bool, Num, Str };

constexpr int kMaxDepth = 800;

}  // namespace

struct TFilterExpression::Value {
    TKind Kind = TKind::Null;
    double Num = 0;
    std::string_view View;
    std::string Own;
    bool Owned = false;

    std::string_view Str() const { return Owned ? std::string_view(Own) : View; }
    static Value MakeNum(double d) {
        Value v;
        v.Kind = TKind::Num;
        v.Num = d;
        return v;
    }
    static Value MakeBool(bool b) {
        Value v;
        v.Kind = TKind::Bool;
        v.Num = b ? 1 : 0;
        return v;
    }
    static Value MakeOwned(std::string s) {
        Value v;
        v.Kind = TKind::Str;
        v.Own = std::move(s);
        v.Owned = true;
        return v;
    }
};

struct TFilterExpression::Node {
    TNodeKind Kind = TNodeKind::Const;
    TType Type = TType::Any;
    uint8_t Op = 0;
    bool Negated = false;  // not in, is not null, not like
    int A = -1, B = -1;
    std::vector<int> Kids;
    // Const
    TKind ConstKind = TKind::Null;
    double ConstNum = 0;
    std::string ConstStr;
    // Field
    int Column = -1;
    TFieldType FieldType = ftUnknown;
    TStorageKind Storage = TStorageKind::Text;
};

namespace {

enum class TTok : uint8_t { End, Ident, Name, Str, Num, Op, LParen, RParen, Comma };

struct TToken {
    TTok Kind = TTok::End;
    std::string Text;  // identifier, name, string value or operator
    double Num = 0;
    size_t Pos = 0;
};

using TNode = TFilterExpression::Node;

class TParser {
public:
    TParser(std::string_view text, const TFields& fields, std::vector<TNode>& nodes)
        : FText(text), FFields(fields), FNodes(nodes) {
        Advance();
    }

    int ParseAll() {
        if (FTok.Kind == TTok::End) return -1;
        int n = ParseOr();
        if (FTok.Kind != TTok::End) Error("unexpected " + Describe(FTok));
        RequireBool(n);
        return n;
    }

private:
    [[noreturn]] void Error(const std::string& what) const {
        throw EDatabaseError("Invalid filter expression: " + what + " (in \"" + std::string(FText) + "\")");
    }

    static std::string Describe(const TToken& t) {
        switch (t.Kind) {
            case TTok::End: return "end of the expression";
            case TTok::Str: return "text '" + t.Text + "' at position " + std::to_string(t.Pos + 1);
            case TTok::Num: return "number at position " + std::to_string(t.Pos + 1);
            default: return "'" + t.Text + "' at position " + std::to_string(t.Pos + 1);
        }
    }

    static bool IsIdentStart(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
    }
    static bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '$'; }

    void Advance() {
        size_t& i = FPos;
        while (i < FText.size() && static_cast<unsigned char>(FText[i]) <= ' ') ++i;
        FTok = TToken();
        FTok.Pos = i;
        if (i >= FText.size()) return;
        char c = FText[i];
        if (IsIdentStart(c)) {
            size_t s = i;
            while (i < FText.size() && IsIdentChar(FText[i])) ++i;
            FTok.Kind = TTok::Ident;
            FTok.Text.assign(FText.substr(s, i - s));
            return;
        }
        if (c == '[' || c == '"') {
            char close = c == '[' ? ']' : '"';
            size_t e = FText.find(close, i + 1);
            if (e == std::string_view::npos) Error(std::string("unterminated field name starting at position ") + std::to_string(i + 1));
            FTok.Kind = TTok::Name;
            FTok.Text.assign(FText.substr(i + 1, e - i - 1));
            i = e + 1;
            return;
        }
        if (c == '\'') {
            std::string s;
            ++i;
            for (;;) {
                if (i >= FText.size()) Error("unterminated text starting at position " + std::to_string(FTok.Pos + 1));
                if (FText[i] == '\'') {
                    if (i + 1 < FText.size() && FText[i + 1] == '\'') {
                        s += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                s += FText[i++];
            }
            FTok.Kind = TTok::Str;
            FTok.Text = std::move(s);
            return;
        }
        if ((c >= '0' && c <= '9') || (c == '.' && i + 1 < FText.size() && FText[i + 1] >= '0' && FText[i + 1] <= '9')) {
            size_t s = i;
            while (i < FText.size() && FText[i] >= '0' && FText[i] <= '9') ++i;
            if (i < FText.size() && FText[i] == '.') {
                ++i;
                while (i < FText.size() && FText[i] >= '0' && FText[i] <= '9') ++i;
            }
            if (i < FText.size() && (FText[i] == 'e' || FText[i] == 'E')) {
                size_t e = i + 1;
                if (e < FText.size() && (FText[e] == '+' || FText[e] == '-')) ++e;
                if (e < FText.size() && FText[e] >= '0' && FText[e] <= '9') {
                    i = e;
                    while (i < FText.size() && FText[i] >= '0' && FText[i] <= '9') ++i;
                }
            }
            double v = 0;
            auto r = std::from_chars(FText.data() + s, FText.data() + i, v);
            if (r.ec != std::errc() || !std::isfinite(v)) Error("bad number at position " + std::to_string(s + 1));
            FTok.Kind = TTok::Num;
            FTok.Num = v;
            FTok.Text.assign(FText.substr(s, i - s));
            return;
        }
        if (c == '(') { FTok.Kind = TTok::LParen; FTok.Text = "("; ++i; return; }
        if (c == ')') { FTok.Kind = TTok::RParen; FTok.Text = ")"; ++i; return; }
        if (c == ',') { FTok.Kind = TTok::Comma; FTok.Text = ","; ++i; return; }
        static const char* ops[] = {"<>", "!=", "<=", ">=", "=", "<", ">", "+", "-", "*", "/"};
        for (const char* op : ops) {
            size_t n = std::strlen(op);
            if (FText.compare(i, n, op) == 0) {
                FTok.Kind = TTok::Op;
                FTok.Text = op;
                i += n;
                return;
            }
        }
        Error(std::string("unexpected character '") + c + "' at position " + std::to_string(i + 1));
    }

    bool IsKeyword(const char* kw) const { return FTok.Kind == TTok::Ident && SameText(FTok.Text, kw); }
    bool IsOp(const char* op) const { return FTok.Kind == TTok::Op && FTok.Text == op; }

    void Expect(TTok k, const char* what) {
        if (FTok.Kind != k) Error(std::string("expected ") + what + " but found " + Describe(FTok));
        Advance();
    }

    int Add(TNode n) {
        if (FNodes.size() > 100000) Error("expression too long");
        FNodes.push_back(std::move(n));
        return static_cast<int>(FNodes.size()) - 1;
    }

    void RequireBool(int n) {
        TType t = FNodes[static_cast<size_t>(n)].Type;
        if (t != TType::Bool && t != TType::Any) Error("a condition is expected, not a value");
    }

    struct TDepth {
        TDepth(TParser& p) : P(p) {
            if (++P.FDepth > kMaxDepth) P.Error("expression nested too deeply");
        }
        ~TDepth() { --P.FDepth; }
        TParser& P;
    };

    int ParseOr() {
        TDepth d(*this);
        int first = ParseAnd();
        if (!IsKeyword("or")) return first;
        TNode n;
        n.Kind = TNodeKind::Or;
        n.Type = TType::Bool;
        RequireBool(first);
        n.Kids.push_back(first);
        while (IsKeyword("or")) {
            Advance();
            int k = ParseAnd();
            RequireBool(k);
            n.Kids.push_back(k);
        }
        return Add(std::move(n));
    }

    int ParseAnd() {
        TDepth d(*this);
        int first = ParseNot();
        if (!IsKeyword("and")) return first;
        TNode n;
        n.Kind = TNodeKind::And;
        n.Type = TType::Bool;
        RequireBool(first);
        n.Kids.push_back(first);
        while (IsKeyword("and")) {
            Advance();
            int k = ParseNot();
            RequireBool(k);
            n.Kids.push_back(k);
        }
        return Add(std::move(n));
    }

    int ParseNot() {
        TDepth d(*this);
        if (IsKeyword("not")) {
            Advance();
            int a = ParseNot();
            RequireBool(a);
            TNode n;
            n.Kind = TNodeKind::Not;
            n.Type = TType::Bool;
            n.A = a;
            return Add(std::move(n));
        }
        return ParseComparison();
    }

    int ParseComparison() {
        TDepth d(*this);
        int left = ParseAdditive();
        if (FTok.Kind == TTok::Op) {
            static const struct { const char* Text; TCmpOp Op; } cmps[] = {
                {"=", opEq}, {"<>", opNe}, {"!=", opNe}, {"<", opLt}, {">", opGt}, {"<=", opLe}, {">=", opGe}};
            for (const auto& c : cmps) {
                if (FTok.Text == c.Text) {
                    Advance();
                    int right = ParseAdditive();
                    CheckComparable(left, right);
                    Coerce(left, right);
                    Coerce(right, left);
                    TNode n;
                    n.Kind = TNodeKind::Compare;
                    n.Type = TType::Bool;
                    n.Op = c.Op;
                    n.A = left;
                    n.B = right;
                    return Add(std::move(n));
                }
            }
        }
        if (IsKeyword("is")) {
            Advance();
            bool neg = false;
            if (IsKeyword("not")) {
                neg = true;
                Advance();
            }
            if (!IsKeyword("null")) Error("expected NULL after IS but found " + Describe(FTok));
            Advance();
            TNode n;
            n.Kind = TNodeKind::IsNull;
            n.Type = TType::Bool;
            n.Negated = neg;
            n.A = left;
            return Add(std::move(n));
        }
        bool neg = false;
        if (IsKeyword("not")) {
            neg = true;
            Advance();
            if (!IsKeyword("in") && !IsKeyword("like")) Error("expected IN or LIKE after NOT but found " + Describe(FTok));
        }
        if (IsKeyword("in")) {
            Advance();
            Expect(TTok::LParen, "'('");
            TNode n;
            n.Kind = TNodeKind::In;
            n.Type = TType::Bool;
            n.Negated = neg;
            n.A = left;
            if (FTok.Kind == TTok::RParen) Error("empty IN list");
            for (;;) {
                int item = ParseAdditive();
                CheckComparable(left, item);
                Coerce(item, left);
                n.Kids.push_back(item);
                if (FTok.Kind == TTok::Comma) {
                    Advance();
                    continue;
                }
                Expect(TTok::RParen, "',' or ')'");
                break;
            }
            return Add(std::move(n));
        }
        if (IsKeyword("like")) {
            Advance();
            int pat = ParseAdditive();
            TNode n;
            n.Kind = TNodeKind::Like;
            n.Type = TType::Bool;
            n.Negated = neg;
            n.A = left;
            n.B = pat;
            return Add(std::move(n));
        }
        return left;
    }

    int ParseAdditive() {
        TDepth d(*this);
        int left = ParseMultiplicative();
        while (IsOp("+") || IsOp("-")) {
            uint8_t op = static_cast<uint8_t>(FTok.Text[0]);
            Advance();
            int right = ParseMultiplicative();
            left = Arith(op, left, right);
        }
        return left;
    }

    int ParseMultiplicative() {
        TDepth d(*this);
        int left = ParseUnary();
        while (IsOp("*") || IsOp("/")) {
            uint8_t op = static_cast<uint8_t>(FTok.Text[0]);
            Advance();
            int right = ParseUnary();
            left = Arith(op, left, right);
        }
        return left;
    }

    int Arith(uint8_t op, int a, int b) {
        TType ta = FNodes[static_cast<size_t>(a)].Type, tb = FNodes[static_cast<size_t>(b)].Type;
        if (ta == TType::Bool || tb == TType::Bool) Error("arithmetic on a condition");
        TNode n;
        n.Kind = TNodeKind::Arith;
        n.Op = op;
        n.A = a;
        n.B = b;
        if (op == '+' && (ta == TType::Str || tb == TType::Str)) {
            if (ta == TType::Num || tb == TType::Num) Error("text and a number can't be added");
            n.Type = TType::Str;
        }
        else n.Type = TType::Num;
        if (n.Type == TType::Num && (ta == TType::Str || tb == TType::Str)) Error("arithmetic on text");
        return Add(std::move(n));
    }

    int ParseUnary() {
        TDepth d(*this);
        if (IsOp("-") || IsOp("+")) {
            bool neg = FTok.Text == "-";
            Advance();
            int a = ParseUnary();
            if (FNodes[static_cast<size_t>(a)].Type == TType::Str || FNodes[static_cast<size_t>(a)].Type == TType::Bool)
                Error("a sign before something that is not a number");
            if (!neg) return a;
            TNode& an = FNodes[static_cast<size_t>(a)];
            if (an.Kind == TNodeKind::Const && an.ConstKind == TKind::Num) {
                an.ConstNum = -an.ConstNum;
                return a;
            }
            TNode n;
            n.Kind = TNodeKind::Negate;
            n.Type = TType::Num;
            n.A = a;
            return Add(std::move(n));
        }
        return ParsePrimary();
    }

    int ParsePrimary() {
        TDepth d(*this);
        TToken t = FTok;
        switch (t.Kind) {
            case TTok::Str: {
                Advance();
                TNode n;
                n.Kind = TNodeKind::Const;
                n.Type = TType::Str;
                n.ConstKind = TKind::Str;
                n.ConstStr = std::move(t.Text);
                return Add(std::move(n));
            }
            case TTok::Num: {
                Advance();
                TNode n;
                n.Kind = TNodeKind::Const;
                n.Type = TType::Num;
                n.ConstKind = TKind::Num;
                n.ConstNum = t.Num;
                return Add(std::move(n));
            }
            case TTok::LParen: {
                Advance();
                int e = ParseOr();
                Expect(TTok::RParen, "')'");
                return e;
            }
            case TTok::Name:
                Advance();
                return FieldNode(t.Text);
            case TTok::Ident: {
                Advance();
                if (SameText(t.Text, "null")) {
                    TNode n;
                    n.Kind = TNodeKind::Const;
                    n.Type = TType::Any;
                    return Add(std::move(n));
                }
                if (SameText(t.Text, "true") || SameText(t.Text, "false")) {
                    TNode n;
                    n.Kind = TNodeKind::Const;
                    n.Type = TType::Bool;
                    n.ConstKind = TKind::Bool;
                    n.ConstNum = SameText(t.Text, "true") ? 1 : 0;
                    return Add(std::move(n));
                }
                static const char* reserved[] = {"and", "or", "not", "in", "is", "like"};
                for (const char* r : reserved)
                    if (SameText(t.Text, r)) Error("unexpected '" + t.Text + "' at position " + std::to_string(t.Pos + 1));
                if (FTok.Kind == TTok::LParen && !FFields.FindField(t.Text)) return Function(t);
                return FieldNode(t.Text);
            }
            default:
                Error("unexpected " + Describe(t));
        }
    }

    int Function(const TToken& name) {
        static const struct { const char* Name; TFunc Fn; int MinArgs, MaxArgs; TType Result; } fns[] = {
            {"upper", fnUpper, 1, 1, TType::Str},         {"lower", fnLower, 1, 1, TType::Str},
            {"trim", fnTrim, 1, 1, TType::Str},           {"trimleft", fnTrimLeft, 1, 1, TType::Str},
            {"trimright", fnTrimRight, 1, 1, TType::Str}, {"substring", fnSubstring, 2, 3, TType::Str},
            {"year", fnYear, 1, 1, TType::Num},           {"month", fnMonth, 1, 1, TType::Num},
            {"day", fnDay, 1, 1, TType::Num},
        };
        for (const auto& f : fns) {
            if (!SameText(name.Text, f.Name)) continue;
            Expect(TTok::LParen, "'('");
            TNode n;
            n.Kind = TNodeKind::Func;
            n.Op = f.Fn;
            n.Type = f.Result;
            if (FTok.Kind != TTok::RParen) {
                for (;;) {
                    int a = ParseAdditive();
                    n.Kids.push_back(a);
                    if (FTok.Kind == TTok::Comma) {
                        Advance();
                        continue;
                    }
                    break;
                }
            }
            Expect(TTok::RParen, "')'");
            int count = static_cast<int>(n.Kids.size());
            if (count < f.MinArgs || count > f.MaxArgs) Error("wrong number of arguments for " + name.Text);
            return Add(std::move(n));
        }
        Error("unknown function '" + name.Text + "'");
    }

    int FieldNode(const std::string& name) {
        TField* f = FFields.FindField(name);
        if (!f) throw EDatabaseError("Invalid filter expression: field '" + name + "' not found (in \"" + std::string(FText) + "\")");
        if (f->FieldNo() <= 0) Error("field '" + name + "' is not bound to data");
        TNode n;
        n.Kind = TNodeKind::Field;
        n.Column = f->FieldNo() - 1;
        n.FieldType = f->DataType();
        n.Storage = StorageKindOf(f->DataType());
        if (f->DataType() == ftBoolean) n.Type = TType::Bool;
        else n.Type = n.Storage == TStorageKind::Text ? TType::Str : TType::Num;
        return Add(std::move(n));
    }

    void CheckComparable(int a, int b) const {
        TType ta = FNodes[static_cast<size_t>(a)].Type, tb = FNodes[static_cast<size_t>(b)].Type;
        bool boolA = ta == TType::Bool && FNodes[static_cast<size_t>(a)].Kind != TNodeKind::Field &&
                     FNodes[static_cast<size_t>(a)].Kind != TNodeKind::Const;
        bool boolB = tb == TType::Bool && FNodes[static_cast<size_t>(b)].Kind != TNodeKind::Field &&
                     FNodes[static_cast<size_t>(b)].Kind != TNodeKind::Const;
        if (boolA || boolB) Error("a condition can't be compared");
    }

    // A text literal compared with a date, number or boolean field becomes a value of that kind.
    void Coerce(int lit, int other) {
        TNode& l = FNodes[static_cast<size_t>(lit)];
        const TNode& o = FNodes[static_cast<size_t>(other)];
        if (l.Kind != TNodeKind::Const || l.ConstKind != TKind::Str || o.Kind != TNodeKind::Field) return;
        if (o.Storage == TStorageKind::Text) return;
        double v = 0;
        bool ok;
        std::string s = Trim(l.ConstStr);
        switch (o.FieldType) {
            case ftDate: case ftDateTime: case ftTimeStamp: case ftTime: {
                ok = TryStrToDate(s, v);
                if (!ok) {
                    // Date and time: "dd/mm/yyyy hh:nn[:ss]".
                    size_t sp = s.find(' ');
                    TDateTime d;
                    if (sp != std::string::npos && TryStrToDate(s.substr(0, sp), d)) {
                        int h = 0, n = 0, sec = 0;
                        if (std::sscanf(s.c_str() + sp + 1, "%d:%d:%d", &h, &n, &sec) >= 2 &&
                            TryEncodeTime(h, n, sec, 0, v)) {
                            v = d + v;
                            ok = true;
                        }
                    }
                }
                break;
            }
            case ftBoolean:
                ok = SameText(s, "true") || SameText(s, "false");
                v = SameText(s, "true") ? 1 : 0;
                break;
            default:
                ok = TryStrToFloat(s, v) || TryStrToFloat(s, v, TFormatSettings{'.', ',', '/', ':', "dd/mm/yyyy", "hh:nn:ss", "hh:nn"});
                break;
        }
        if (!ok) Error("'" + l.ConstStr + "' is not a valid value for the field it is compared with");
        l.ConstKind = o.FieldType == ftBoolean ? TKind::Bool : TKind::Num;
        l.ConstNum = v;
        l.Type = o.FieldType == ftBoolean ? TType::Bool : TType::Num;
    }

    std::string_view FText;
    const TFields& FFields;
    std::vector<TNode>& FNodes;
    size_t FPos = 0;
    TToken FTok;
    int FDepth = 0;
};

int CompareBytes(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// SQL LIKE with % and _; iterative with backtracking to the last %.
bool LikeMatch(std::string_view s, std::string_view p) {
    size_t si = 0, pi = 0, star = std::string_view::npos, mark = 0;
    while (si < s.size()) {
        if (pi < p.size() && (p[pi] == '_' || p[pi] == s[si])) {
            ++si;
            ++pi;
        } else if (pi < p.size() && p[pi] == '%') {
            star = pi++;
            mark = si;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            si = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '%') ++pi;
    return pi == p.size();
}

}  // namespace

TFilterExpression::TFilterExpression(std::string_view text, const TFields& fields) {
    TParser parser(text, fields, FNodes);
    FRoot = parser.ParseAll();
}

TFilterExpression::~TFilterExpression() = default;

bool TFilterExpression::Matches(const TDataPacket& rows, size_t row) const {
    if (FRoot < 0) return true;
    return Test(FRoot, rows, row);
}

bool TFilterExpression::Test(int index, const TDataPacket& rows, size_t row) const {
    const Node& n = FNodes[static_cast<size_t>(index)];
    switch (n.Kind) {
        case TNodeKind::And:
            for (int k : n.Kids)
                if (!Test(k, rows, row)) return false;
            return true;
        case TNodeKind::Or:
            for (int k : n.Kids)
                if (Test(k, rows, row)) return true;
            return false;
        case TNodeKind::Not:
            return !Test(n.A, rows, row);
        default: {
            Value v = Eval(index, rows, row);
            return v.Kind != TKind::Null && v.Kind != TKind::Str && v.Num != 0;
        }
    }
}

namespace {

// -1, 0, 1; 2 when the values can't be compared (null, or text that is no number).
int CompareValues(const TFilterExpression::Value& a, const TFilterExpression::Value& b) {
    if (a.Kind == TKind::Null || b.Kind == TKind::Null) return 2;
    if (a.Kind == TKind::Str && b.Kind == TKind::Str) return CompareBytes(a.Str(), b.Str());
    double x, y;
    if (a.Kind == TKind::Str) {
        if (!TryStrToFloat(std::string(a.Str()), x)) return 2;
    } else {
        x = a.Num;
    }
    if (b.Kind == TKind::Str) {
        if (!TryStrToFloat(std::string(b.Str()), y)) return 2;
    } else {
        y = b.Num;
    }
    if (std::isnan(x) || std::isnan(y)) return 2;
    return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace

TFilterExpression::Value TFilterExpression::Eval(int index, const TDataPacket& rows, size_t row) const {
    const Node& n = FNodes[static_cast<size_t>(index)];
    switch (n.Kind) {
        case TNodeKind::Const: {
            Value v;
            v.Kind = n.ConstKind;
            v.Num = n.ConstNum;
            if (n.ConstKind == TKind::Str) v.View = n.ConstStr;
            return v;
        }
        case TNodeKind::Field: {
            Value v;
            if (n.Column >= rows.FieldCount()) return v;
            const TPacketColumn& c = rows.Column(n.Column);
            if (row >= c.Count() || c.IsNull(row)) return v;
            switch (c.Kind()) {
                case TStorageKind::Integer:
                    v.Kind = n.FieldType == ftBoolean ? TKind::Bool : TKind::Num;
                    v.Num = static_cast<double>(c.Int(row));
                    break;
                case TStorageKind::Float:
                    v.Kind = TKind::Num;
                    v.Num = c.Float(row);
                    break;
                case TStorageKind::Text:
                    v.Kind = TKind::Str;
                    v.View = c.Text(row);
                    break;
            }
            return v;
        }
        case TNodeKind::And: case TNodeKind::Or: case TNodeKind::Not:
            return Value::MakeBool(Test(index, rows, row));
        case TNodeKind::Compare: {
            Value a = Eval(n.A, rows, row);
            Value b = Eval(n.B, rows, row);
            int c = CompareValues(a, b);
            if (c == 2) return Value::MakeBool(false);
            switch (n.Op) {
                case opEq: return Value::MakeBool(c == 0);
                case opNe: return Value::MakeBool(c != 0);
                case opLt: return Value::MakeBool(c < 0);
                case opGt: return Value::MakeBool(c > 0);
                case opLe: return Value::MakeBool(c <= 0);
                default: return Value::MakeBool(c >= 0);
            }
        }
        case TNodeKind::In: {
            Value a = Eval(n.A, rows, row);
            if (a.Kind == TKind::Null) return Value::MakeBool(false);
            bool found = false;
            for (int k : n.Kids) {
                Value b = Eval(k, rows, row);
                if (CompareValues(a, b) == 0) {
                    found = true;
                    break;
                }
            }
            return Value::MakeBool(found != n.Negated);
        }
        case TNodeKind::IsNull: {
            Value a = Eval(n.A, rows, row);
            return Value::MakeBool((a.Kind == TKind::Null) != n.Negated);
        }
        case TNodeKind::Like: {
            Value a = Eval(n.A, rows, row);
            Value p = Eval(n.B, rows, row);
            if (a.Kind == TKind::Null || p.Kind == TKind::Null) return Value::MakeBool(false);
            std::string sa = a.Kind == TKind::Str ? std::string(a.Str()) : FloatToStr(a.Num);
            std::string sp = p.Kind == TKind::Str ? std::string(p.Str()) : FloatToStr(p.Num);
            return Value::MakeBool(LikeMatch(sa, sp) != n.Negated);
        }
        case TNodeKind::Arith: {
            Value a = Eval(n.A, rows, row);
            Value b = Eval(n.B, rows, row);
            if (a.Kind == TKind::Null || b.Kind == TKind::Null) return Value();
            if (n.Type == TType::Str) {
                std::string s(a.Kind == TKind::Str ? a.Str() : std::string_view());
                if (a.Kind != TKind::Str) s = FloatToStr(a.Num);
                if (b.Kind == TKind::Str) s.append(b.Str());
                else s += FloatToStr(b.Num);
                return Value::MakeOwned(std::move(s));
            }
            double x = a.Num, y = b.Num;
            switch (n.Op) {
                case '+': return Value::MakeNum(x + y);
                case '-': return Value::MakeNum(x - y);
                case '*': return Value::MakeNum(x * y);
                default:
                    if (y == 0) return Value();
                    return Value::MakeNum(x / y);
            }
        }
        case TNodeKind::Negate: {
            Value a = Eval(n.A, rows, row);
            if (a.Kind == TKind::Null || a.Kind == TKind::Str) return Value();
            return Value::MakeNum(-a.Num);
        }
        case TNodeKind::Func: {
            Value a = Eval(n.Kids[0], rows, row);
            if (a.Kind == TKind::Null) return Value();
            std::string s = a.Kind == TKind::Str ? std::string(a.Str()) : FloatToStr(a.Num);
            switch (n.Op) {
                case fnUpper: return Value::MakeOwned(AnsiUpperCase(s));
                case fnLower: return Value::MakeOwned(AnsiLowerCase(s));
                case fnTrim: return Value::MakeOwned(Trim(s));
                case fnTrimLeft: return Value::MakeOwned(TrimLeft(s));
                case fnTrimRight: return Value::MakeOwned(TrimRight(s));
                case fnSubstring: {
                    Value from = Eval(n.Kids[1], rows, row);
                    if (from.Kind != TKind::Num) return Value();
                    // Positions outside the text (or not numbers at all) are clipped.
                    auto clip = [](double d) -> size_t {
                        if (!(d >= 0)) return 0;
                        return d > 1e9 ? static_cast<size_t>(1e9) : static_cast<size_t>(d);
                    };
                    size_t start = from.Num >= 1 ? clip(from.Num) - 1 : 0;
                    size_t count = s.size();
                    if (n.Kids.size() > 2) {
                        Value len = Eval(n.Kids[2], rows, row);
                        if (len.Kind != TKind::Num) return Value();
                        count = clip(len.Num);
                    }
                    if (start >= s.size()) return Value::MakeOwned(std::string());
                    return Value::MakeOwned(s.substr(start, count));
                }
                default: {
                    if (a.Kind != TKind::Num || !std::isfinite(a.Num) || std::fabs(a.Num) > 3e6) return Value();
                    int y, m, d;
                    DecodeDate(a.Num, y, m, d);
                    return Value::MakeNum(n.Op == fnYear ? y : n.Op == fnMonth ? m : d);
                }
            }
        }
    }
    return Value();
}

}  // namespace vcl
