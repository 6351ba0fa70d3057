/*
 * Wraps PCRE2 for the rest of the program: it turns a pattern into compiled code, runs searches
 * with it, and builds replaced or escaped text. Compiling first rewrites foreign character
 * escapes, then stores the result in an immutable block that copies of a Regex share. Matching
 * goes through search(), which borrows a per-thread context for limits and JIT stack and returns
 * byte spans over the caller's text. The list functions and the replacement code loop over those
 * spans, so the subject must outlive the captures and matches handed back.
 */
#include "util/regex.h"

#include <cstdio>
#include <cstdlib>

#include <pcre2.h>

#include "util/log.h"
#include "util/unicode.h"

namespace korivane {
namespace {

constexpr log::Target LOG { "korivane_backend_lib::util::regex" };

// Bounds on one search, so that a pathological pattern (a pack's title pattern is user-written)
// cannot hang a thread or eat memory: it then counts as no match.
constexpr std::uint32_t MATCH_LIMIT = 20'000'000;
// Backtracking depth, like the heap limit below, is enforced by the interpreter only; JIT code is
// held by the match limit and by its own stack size.
constexpr std::uint32_t DEPTH_LIMIT = 1'000'000;
// PCRE2 takes this in KiB, so 64 * 1024 means 64 MiB, whereas the JIT stack sizes below are in
// bytes (32 KiB growing to 1 MiB).
constexpr std::uint32_t HEAP_LIMIT_KIB = 64 * 1024;
constexpr std::size_t JIT_STACK_START = 32 * 1024;
constexpr std::size_t JIT_STACK_MAX = 1024 * 1024;

// Each PCRE2 object has its own free function, so each gets its own stateless deleter for
// std::unique_ptr.
struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct CompileContextFree {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
struct MatchContextFree {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct JitStackFree {
    void operator()(pcre2_jit_stack* stack) const { pcre2_jit_stack_free(stack); }
};

std::string error_text(int code)
{
    PCRE2_UCHAR buffer[256];
    int const length = pcre2_get_error_message(code, buffer, sizeof buffer);
    // A negative length means that PCRE2 does not know the code or that the text did not fit; the
    // bare number is reported then.
    if (length < 0)
        return fmt::format("error {}", code);
    return std::string(reinterpret_cast<char const*>(buffer), static_cast<std::size_t>(length));
}

// The match limits and a JIT stack belong to each thread, so searching needs no lock; the
// compiled code itself is only read.
class ThreadMatchContext {
public:
    ThreadMatchContext()
        : m_context(pcre2_match_context_create(nullptr)),
          m_jit_stack(pcre2_jit_stack_create(JIT_STACK_START, JIT_STACK_MAX, nullptr))
    {
        pcre2_set_match_limit(m_context.get(), MATCH_LIMIT);
        pcre2_set_depth_limit(m_context.get(), DEPTH_LIMIT);
        pcre2_set_heap_limit(m_context.get(), HEAP_LIMIT_KIB);
        // Without a stack of its own, JIT code runs on a small part of the machine stack, so a
        // failed allocation here only lowers how deep a JIT match can go.
        if (m_jit_stack)
            pcre2_jit_stack_assign(m_context.get(), nullptr, m_jit_stack.get());
    }

    static pcre2_match_context* get()
    {
        // Built on a thread's first search and freed when that thread ends, so the pointer must
        // not be passed to another thread.
        thread_local ThreadMatchContext context;
        return context.m_context.get();
    }

private:
    std::unique_ptr<pcre2_match_context, MatchContextFree> m_context;
    std::unique_ptr<pcre2_jit_stack, JitStackFree> m_jit_stack;
};

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// PCRE2 writes a character by number only as "\x{...}"; the forms "\u{...}", "\uFFFF", "\U{...}"
// and "\UFFFFFFFF" that patterns elsewhere use are rewritten into it. Every other escape is copied
// as it stands (an escaped backslash included, so "\\u" stays a backslash and a "u").
std::string rewrite_character_escapes(std::string_view pattern)
{
    std::string out;
    out.reserve(pattern.size());
    std::size_t i = 0;
    while (i < pattern.size()) {
        // A backslash that ends the pattern has no partner to read, so it is copied alone and
        // PCRE2 reports the error.
        if (pattern[i] != '\\' || i + 1 >= pattern.size()) {
            out.push_back(pattern[i++]);
            continue;
        }
        char const kind = pattern[i + 1];
        if (kind == 'u' || kind == 'U') {
            std::size_t const digits_at = i + 2;
            // The text between the braces is not checked here; PCRE2 judges it. Without a closing
            // brace the escape falls through and is copied unchanged.
            if (digits_at < pattern.size() && pattern[digits_at] == '{') {
                auto const close = pattern.find('}', digits_at);
                if (close != std::string_view::npos) {
                    out += "\\x{";
                    out += pattern.substr(digits_at + 1, close - digits_at - 1);
                    out += '}';
                    i = close + 1;
                    continue;
                }
            } else {
                std::size_t const width = kind == 'u' ? 4 : 8;
                std::size_t count = 0;
                while (count < width && digits_at + count < pattern.size() &&
                       is_hex_digit(pattern[digits_at + count]))
                    ++count;
                if (count == width) {
                    out += "\\x{";
                    out += pattern.substr(digits_at, width);
                    out += '}';
                    i = digits_at + width;
                    continue;
                }
            }
        }
        // Both characters are consumed together, so the second backslash of an escaped pair can't
        // be taken for the start of a new escape.
        out.push_back(pattern[i]);
        out.push_back(pattern[i + 1]);
        i += 2;
    }
    return out;
}

// One piece of a parsed replacement template: literal text, or a group to insert.
struct TemplatePiece {
    std::string literal;
    std::optional<std::size_t> group; // set for a group; npos for a group that does not exist
};

// ASCII only: in a template, any byte of a non-ASCII character ends a "$name".
bool is_name_char(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Empty text is not a number, so "${}" is looked up as a name, is not found, and inserts nothing.
bool all_digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

// Defined here so that the header needs no PCRE2 types. The group count is kept beside the code to
// spare a query on each search.
struct Regex::Code {
    std::unique_ptr<pcre2_code, CodeFree> code;
    std::size_t group_count = 0;
};

std::optional<RegexMatch> RegexCaptures::get(std::size_t index) const
{
    // The range check also catches npos, the index that replace() stores for a group that does not
    // exist, so such a group ends up as empty text.
    if (index >= m_spans.size() || m_spans[index].first == std::string_view::npos)
        return std::nullopt;
    auto const [start, end] = m_spans[index];
    return RegexMatch { start, end, m_subject.substr(start, end - start) };
}

std::optional<std::string_view> RegexCaptures::group(std::size_t index) const
{
    auto const match = get(index);
    if (!match)
        return std::nullopt;
    return match->text;
}

Regex::Regex(std::shared_ptr<Code const> code, std::string pattern)
    : m_code(std::move(code)), m_pattern(std::move(pattern))
{}

Result<Regex> Regex::compile(std::string_view pattern, RegexOptions options)
{
    std::string const rewritten = rewrite_character_escapes(pattern);
    std::unique_ptr<pcre2_compile_context, CompileContextFree> context(pcre2_compile_context_create(nullptr));
    // With LF as the only newline, "." matches a carriage return, and "^" and "$" under "(?m)"
    // work at LF alone. "\R" is set separately to accept every Unicode line ending.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
    pcre2_set_bsr(context.get(), PCRE2_BSR_UNICODE);

    // UCP gives the classes and "\b" their Unicode meaning, and DOLLAR_ENDONLY stops "$" from
    // matching before a final line break. MATCH_INVALID_UTF lets a search pass over broken bytes
    // instead of failing, and "\C" is refused because it could match part of a character.
    std::uint32_t flags =
        PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C;
    if (options.caseless)
        flags |= PCRE2_CASELESS;

    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    std::unique_ptr<pcre2_code, CodeFree> code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rewritten.data()),
                                                             rewritten.size(), flags, &error_code,
                                                             &error_offset, context.get()));
    if (!code)
        return fail("regex parse error at offset {}: {}", error_offset, error_text(error_code));

    // Without JIT support the interpreter runs the same pattern, only slower.
    pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);

    std::uint32_t group_count = 0;
    pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &group_count);
    auto compiled = std::make_shared<Code>();
    compiled->code = std::move(code);
    compiled->group_count = group_count;
    // The pattern is kept as the caller wrote it, not as rewritten, so pattern() and the log show
    // the familiar text.
    return Regex(std::move(compiled), std::string(pattern));
}

Regex Regex::fixed(std::string_view pattern, RegexOptions options)
{
    auto compiled = compile(pattern, options);
    if (!compiled) {
        std::fprintf(stderr, "built-in pattern %.*s does not compile: %s\n", static_cast<int>(pattern.size()),
                     pattern.data(), compiled.error().render().c_str());
        std::abort();
    }
    return std::move(*compiled);
}

std::size_t Regex::group_count() const
{
    return m_code->group_count;
}

std::optional<std::size_t> Regex::group_index(std::string_view name) const
{
    // PCRE2 expects a zero-terminated name, which a string_view does not promise, hence the copy.
    std::string const key(name);
    int const number =
        pcre2_substring_number_from_name(m_code->code.get(), reinterpret_cast<PCRE2_SPTR>(key.c_str()));
    if (number < 0)
        return std::nullopt;
    return static_cast<std::size_t>(number);
}

// Every matching method ends up here. With want_groups false the result holds group 0 alone, which
// spares copying spans nobody reads. Failures inside the engine look like "no match" to the
// caller.
std::optional<RegexCaptures> Regex::search(std::string_view subject, std::size_t start,
                                           bool want_groups) const
{
    // A start equal to the size is allowed, because an empty match can still occur at the very
    // end.
    if (start > subject.size())
        return std::nullopt;
    // An empty view may carry no pointer at all, which PCRE2 refuses.
    auto const* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data() ? subject.data() : "");
    // Match data is written during a search, so each call has its own and the shared code stays
    // read-only. Sizing it from the pattern leaves room for every group.
    std::unique_ptr<pcre2_match_data, MatchDataFree> data(
        pcre2_match_data_create_from_pattern(m_code->code.get(), nullptr));
    if (!data)
        return std::nullopt;
    auto* const context = ThreadMatchContext::get();
    // The whole subject is passed along with the offset, not a cut-off tail, so lookbehind, "\b"
    // and "^" still see the text before start.
    int rc = pcre2_match(m_code->code.get(), bytes, subject.size(), start, 0, data.get(), context);
    // Running out of JIT stack says nothing about whether the text matches, so the interpreter,
    // which does not use that stack, gets a second try.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
        rc = pcre2_match(m_code->code.get(), bytes, subject.size(), start, PCRE2_NO_JIT, data.get(), context);
    if (rc == PCRE2_ERROR_NOMATCH)
        return std::nullopt;
    if (rc < 0) {
        LOG.warn("[regex] search with pattern {} gave up: {}", m_pattern, error_text(rc));
        return std::nullopt;
    }

    PCRE2_SIZE const* ovector = pcre2_get_ovector_pointer(data.get());
    std::size_t const groups = want_groups ? m_code->group_count + 1 : 1;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    spans.reserve(groups);
    for (std::size_t i = 0; i < groups; ++i) {
        // rc is one more than the highest group that matched. For "(a)|(b)" on "a" rc is 2, so
        // group 2 is unset by the first test; on "b" rc is 3 and group 1 is marked PCRE2_UNSET.
        if (i >= static_cast<std::size_t>(rc) || ovector[2 * i] == PCRE2_UNSET)
            spans.emplace_back(std::string_view::npos, std::string_view::npos);
        else
            spans.emplace_back(ovector[2 * i], ovector[2 * i + 1]);
    }
    return RegexCaptures(subject, std::move(spans));
}

bool Regex::is_match(std::string_view subject) const
{
    return search(subject, 0, false).has_value();
}

std::optional<RegexMatch> Regex::find(std::string_view subject, std::size_t start) const
{
    auto const found = search(subject, start, false);
    if (!found)
        return std::nullopt;
    return found->whole();
}

std::optional<RegexCaptures> Regex::captures(std::string_view subject, std::size_t start) const
{
    return search(subject, start, true);
}

// For "a*" over "baaab": the empty match at 0 is kept, the next one at 0 is skipped and the search
// moves to 1, "aaa" spans 1 to 4, the empty match at 4 is skipped, and the one at 5 is kept. A
// search that gives up ends the loop with the matches found so far.
std::vector<RegexCaptures> Regex::captures_all(std::string_view subject) const
{
    std::vector<RegexCaptures> all;
    std::size_t position = 0;
    // Absent until a match is kept, so that an empty match at offset 0 is not mistaken for a
    // repeat.
    std::optional<std::size_t> last_end;
    while (position <= subject.size()) {
        auto found = search(subject, position, true);
        if (!found)
            break;
        auto const whole = found->whole();
        if (whole.start == whole.end && last_end == whole.end) {
            // An empty match where the last one ended: step over one character and look again.
            if (whole.end >= subject.size())
                break;
            // Stepping by a whole code point keeps the next search from starting inside a
            // multi-byte character.
            position = whole.end + unicode::CodePointIterator(subject, whole.end).byte_length();
            continue;
        }
        last_end = whole.end;
        position = whole.end;
        all.push_back(std::move(*found));
    }
    return all;
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const
{
    std::vector<RegexMatch> all;
    // The texts point into the subject rather than into the captures, so they stay valid after the
    // temporary list is gone.
    for (auto const& captures : captures_all(subject))
        all.push_back(captures.whole());
    return all;
}

std::string Regex::replace(std::string_view subject, std::string_view replacement, bool all) const
{
    // The template is parsed once per call into literal runs and group references.
    std::vector<TemplatePiece> pieces;
    auto const add_literal = [&](std::string_view text) {
        // Neighbouring literals are merged into one piece; a new one starts only at the beginning
        // or after a group.
        if (pieces.empty() || pieces.back().group)
            pieces.push_back({});
        pieces.back().literal += text;
    };
    auto const add_group = [&](std::string_view name) {
        std::size_t index = std::string_view::npos;
        if (all_digits(name)) {
            index = 0;
            for (char c : name) {
                index = index * 10 + static_cast<std::size_t>(c - '0');
                // Stopping as soon as the number passes the last group also keeps a long run of
                // digits from overflowing. With 2 groups, "$12" goes from 1 to 12 and becomes
                // npos; "$0" is the whole match.
                if (index > m_code->group_count) {
                    index = std::string_view::npos;
                    break;
                }
            }
        } else if (auto const named = group_index(name)) {
            index = *named;
        }
        pieces.push_back({ {}, index });
    };
    std::size_t i = 0;
    while (i < replacement.size()) {
        auto const dollar = replacement.find('$', i);
        if (dollar == std::string_view::npos) {
            add_literal(replacement.substr(i));
            break;
        }
        add_literal(replacement.substr(i, dollar - i));
        i = dollar + 1;
        if (i < replacement.size() && replacement[i] == '$') {
            add_literal("$");
            ++i;
        } else if (i < replacement.size() && replacement[i] == '{') {
            auto const close = replacement.find('}', i + 1);
            // For an unclosed brace only the "$" is added and i stays on the "{", so the next
            // round copies the rest: "a${b" comes out unchanged.
            if (close == std::string_view::npos) {
                add_literal("$");
                continue;
            }
            add_group(replacement.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            std::size_t end = i;
            while (end < replacement.size() && is_name_char(replacement[end]))
                ++end;
            // A "$" with no name after it, as in "$ 5" or at the end of the template, stands for
            // itself.
            if (end == i) {
                add_literal("$");
                continue;
            }
            add_group(replacement.substr(i, end - i));
            i = end;
        }
    }

    std::vector<RegexCaptures> matches;
    if (all) {
        matches = captures_all(subject);
    } else if (auto first = captures(subject)) {
        matches.push_back(std::move(*first));
    }

    std::string out;
    out.reserve(subject.size());
    // End of the last replaced match in the subject; the text from there to the next match is
    // copied unchanged. Replacing "\d" by "<$0>" in "a1b2" appends "a", "<1>", "b", "<2>". Without
    // a match, the final append copies the whole subject.
    std::size_t copied = 0;
    for (auto const& match : matches) {
        auto const whole = match.whole();
        out.append(subject.substr(copied, whole.start - copied));
        for (auto const& piece : pieces) {
            if (piece.group)
                out.append(match.str(*piece.group));
            else
                out.append(piece.literal);
        }
        copied = whole.end;
    }
    out.append(subject.substr(copied));
    return out;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const
{
    return replace(subject, replacement, true);
}

std::string Regex::replace_first(std::string_view subject, std::string_view replacement) const
{
    return replace(subject, replacement, false);
}

std::string regex_escape(std::string_view text)
{
    // PCRE2 reads a backslash before ASCII punctuation as that character itself, so escaping one
    // that is special only in some places, such as "-" or "#", does no harm. Bytes of non-ASCII
    // characters are never in this set, so UTF-8 sequences stay whole.
    constexpr std::string_view META = "\\.+*?()|[]{}^$#&-~";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (META.find(c) != std::string_view::npos)
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

} // namespace korivane
