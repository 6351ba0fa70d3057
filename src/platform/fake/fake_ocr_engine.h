#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ocr_engine.h"

namespace korivane {

// A recogniser that reads whatever the test put in `lines`, whatever the picture.
//  - default_tag: the user's recogniser; absent makes default_recognizer fail with init_error.
//  - installed: the installed tags, in the order they are listed.
//  - refuse_start: tags whose recogniser will not start, with the reason.
//  - fail_with: when set, recognize fails with it.
// Fill it in before the code under test runs; recognized_with() tells which tags read pictures.
class FakeOcrEngine final : public OcrEngine {
public:
    Result<std::string> default_recognizer() override;
    Result<std::vector<std::string>> installed_recognizers() override;
    Result<void> start_recognizer(std::string_view tag) override;
    Result<std::vector<OcrLine>> recognize(RgbaFrame const& picture, std::string_view tag) override;

    std::vector<std::string> recognized_with() const;

    std::optional<std::string> default_tag = std::string("en-US");
    std::string init_error = "no recognizer for the user's languages";
    std::vector<std::string> installed { "en-US" };
    std::map<std::string, std::string, std::less<>> refuse_start;
    std::vector<OcrLine> lines;
    std::optional<std::string> fail_with;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_recognized_with;
};

} // namespace korivane
