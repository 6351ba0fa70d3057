/*
 * Adapts run_look_tool to the reply shapes of the two clients. Each factory returns a closure that
 * owns its services, runs the tool, moves the reply into the client's outcome and copies the
 * trace, when there is one, into a record for the log. ocr_text_recognizer supplies the recogniser
 * that those services can carry.
 */
#include "router/look_runners.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "locator/ocr_recognize.h"

namespace korivane {

TextRecognizer ocr_text_recognizer(OcrEngine& engine)
{
    // The engine is captured by reference, so copies of the recogniser all use the same engine and
    // none keeps it alive.
    return [&engine](RgbaFrame const& picture) -> Result<std::vector<OcrEntry>> {
        // A recognition error is passed on to the caller; on success only the entries are kept.
        OcrOutput output = TRY(ocr_recognize_frame(engine, picture, std::nullopt));
        return std::move(output.items);
    };
}

GeminiLookRunner gemini_look_runner(LookServices services)
{
    return [services = std::move(services)](std::string_view name, json::Value const& arguments,
                                            LookContext const& context) {
        LookResult result = run_look_tool(name, arguments, context, services);
        GeminiLookOutcome outcome;
        // The reply is moved out, so captions and encoded pictures are not copied. The trace is a
        // separate member and can still be read afterwards.
        std::visit(
            [&outcome](auto&& reply) {
                using Reply = std::decay_t<decltype(reply)>;
                if constexpr (std::is_same_v<Reply, LookPictures>) {
                    outcome.kind = GeminiLookOutcome::Kind::pictures;
                    outcome.text = std::move(reply.caption);
                    outcome.pictures = std::move(reply.pictures);
                } else if constexpr (std::is_same_v<Reply, LookText>) {
                    outcome.kind = GeminiLookOutcome::Kind::text;
                    outcome.text = std::move(reply.text);
                } else {
                    // Errors keep a kind of their own here, so this client can tell them from a
                    // text answer.
                    outcome.kind = GeminiLookOutcome::Kind::error;
                    outcome.text = std::move(reply.text);
                }
            },
            std::move(result.reply));
        // Error replies carry no trace and so leave the record empty. The text kept in a trace is
        // not passed on.
        if (result.trace)
            outcome.record =
                GeminiLookOutcome::Record { result.trace->tool, result.trace->region, result.trace->turns };
        return outcome;
    };
}

LookRunner responses_look_runner(LookServices services)
{
    // The arguments come before the name here, the reverse of the other runner and of
    // run_look_tool.
    return [services = std::move(services)](json::Value const& arguments, std::string_view name,
                                            LookContext const& context) {
        LookResult result = run_look_tool(name, arguments, context, services);
        LookCallOutcome outcome;
        // The Responses interface has no error form for a function's output: an error is a text the
        // model reads like any other answer.
        std::visit(
            [&outcome](auto&& reply) {
                using Reply = std::decay_t<decltype(reply)>;
                // The test is made at compile time, so the other branch is built only for replies
                // with a text member.
                if constexpr (std::is_same_v<Reply, LookPictures>)
                    outcome.reply = LookCallPictures { std::move(reply.pictures), std::move(reply.caption) };
                else
                    outcome.reply = std::move(reply.text);
            },
            std::move(result.reply));
        if (result.trace)
            outcome.record = LookCallRecord { result.trace->tool, result.trace->region, result.trace->turns };
        return outcome;
    };
}

} // namespace korivane
