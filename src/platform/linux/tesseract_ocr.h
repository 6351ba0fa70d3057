#pragma once

#include <filesystem>
#include <memory>

#include "platform/env.h"
#include "platform/ocr_engine.h"

namespace korivane {

// Text recognition with Tesseract's LSTM engine, in "sparse text" page segmentation, which finds
// the scattered labels of a user interface. Tesseract engines cost 100-400 ms to start and may not
// be shared between threads, so the recognition runs on a few worker threads of this object's own,
// each keeping one engine per language for its whole life. A tall picture is cut into overlapping
// horizontal bands that the workers read at the same time.
class TesseractOcrEngine final : public OcrEngine {
public:
    // The language packs are read from TESSDATA_PREFIX when set, else from Debian's tessdata folder;
    // the user's language from LC_ALL, LC_MESSAGES or LANG. The environment must outlive this object.
    explicit TesseractOcrEngine(Env const& env);
    // A given tessdata folder and locale, and at most `workers` threads (0: one per core, up to 4).
    TesseractOcrEngine(std::filesystem::path tessdata_dir, std::string locale, unsigned workers = 0);
    ~TesseractOcrEngine() override;

    Result<std::string> default_recognizer() override;
    Result<std::vector<std::string>> installed_recognizers() override;
    Result<void> start_recognizer(std::string_view tag) override;
    Result<std::vector<OcrLine>> recognize(RgbaFrame const& picture, std::string_view tag) override;

    // Whether to cut tall pictures into bands (on by default); off, every picture is read whole by
    // one engine.
    void set_bands(bool enabled);

    struct Workers;

private:
    Result<std::string> pack_for(std::string_view tag);

    std::filesystem::path m_tessdata_dir;
    std::string m_locale;
    std::unique_ptr<Workers> m_workers;
    bool m_bands = true;
};

} // namespace korivane
