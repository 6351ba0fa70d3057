/*
 * Plays a text recogniser from preset values; the mutex covers just the log of tags. No call
 * depends on an earlier one: recognize takes a tag that was never started or installed.
 */
#include "platform/fake/fake_ocr_engine.h"

namespace korivane {

Result<std::string> FakeOcrEngine::default_recognizer()
{
    if (!default_tag)
        return fail(init_error);
    return *default_tag;
}

Result<std::vector<std::string>> FakeOcrEngine::installed_recognizers()
{
    return installed;
}

Result<void> FakeOcrEngine::start_recognizer(std::string_view tag)
{
    if (auto refused = refuse_start.find(tag); refused != refuse_start.end())
        return fail(refused->second);
    return {};
}

Result<std::vector<OcrLine>> FakeOcrEngine::recognize(RgbaFrame const&, std::string_view tag)
{
    {
        std::lock_guard lock(m_mutex);
        // Logged before the failure check, so failed readings count too.
        m_recognized_with.emplace_back(tag);
    }
    if (fail_with)
        return fail(*fail_with);
    return lines;
}

std::vector<std::string> FakeOcrEngine::recognized_with() const
{
    std::lock_guard lock(m_mutex);
    return m_recognized_with;
}

} // namespace korivane
