#pragma once

// Pillow as an independent reference for the picture code. Pixels go to and from /usr/bin/python3
// (the interpreter that has Debian's python3-pil) as raw bytes in files of a temporary folder, so
// no codec of ours is involved. Pillow premultiplies alpha when it resizes RGBA, so colour pictures
// are exchanged as opaque "RGB"; grey ones as "L".

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gfx/grey_frame.h"
#include "gfx/resample.h"
#include "gfx/rgba_frame.h"
#include "pillow_python.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace korivane::test {

// Reads a PNG through Pillow as an opaque RGBA frame; an empty frame when Pillow cannot.
inline RgbaFrame load_png_with_pillow(std::filesystem::path const& png)
{
    TempDir dir;
    auto const raw = dir / "picture.raw";
    auto const size = dir / "size.txt";
    write_file(dir / "load.py", "import sys\n"
                                "from PIL import Image\n"
                                "im = Image.open(sys.argv[1]).convert('RGB')\n"
                                "open(sys.argv[2], 'wb').write(im.tobytes())\n"
                                "open(sys.argv[3], 'w').write('%d %d' % im.size)\n");
    if (!run_pillow_script(dir / "load.py", { png.string(), raw.string(), size.string() }))
        return {};
    RgbaFrame frame;
    std::ifstream(size) >> frame.width >> frame.height;
    auto const rgb = read_file(raw);
    if (rgb.size() != std::size_t { frame.width } * frame.height * 3)
        return {};
    frame.pixels.resize(std::size_t { frame.width } * frame.height * 4);
    for (std::size_t i = 0, o = 0; i < rgb.size(); i += 3, o += 4) {
        frame.pixels[o] = static_cast<std::uint8_t>(rgb[i]);
        frame.pixels[o + 1] = static_cast<std::uint8_t>(rgb[i + 1]);
        frame.pixels[o + 2] = static_cast<std::uint8_t>(rgb[i + 2]);
        frame.pixels[o + 3] = 255;
    }
    return frame;
}

// Collects resizes of a few source pictures and has one Python run do them all, since starting
// Python costs far more than any single resize.
class PillowResizes {
public:
    // Adds a source picture; the returned number names it in add_resize().
    std::size_t add_source(RgbaFrame const& frame)
    {
        std::string rgb;
        rgb.reserve(std::size_t { frame.width } * frame.height * 3);
        for (std::size_t i = 0; i + 3 < frame.pixels.size(); i += 4)
            rgb.append(reinterpret_cast<char const*>(&frame.pixels[i]), 3);
        return add_raw_source("RGB", frame.width, frame.height, rgb);
    }
    std::size_t add_source(GreyFrame const& frame)
    {
        return add_raw_source("L", frame.width, frame.height,
                              std::string(frame.pixels.begin(), frame.pixels.end()));
    }

    // Queues a resize of a source; the returned number names its result.
    std::size_t add_resize(std::size_t source, std::uint32_t width, std::uint32_t height,
                           ResampleFilter filter)
    {
        std::size_t const index = m_results.size();
        m_results.push_back(m_dir / ("result-" + std::to_string(index) + ".raw"));
        m_jobs += std::to_string(source) + " " + std::to_string(width) + " " + std::to_string(height) + " " +
                  pillow_filter(filter) + " " + m_results.back().string() + "\n";
        return index;
    }

    // Runs every queued resize; false when Python or Pillow failed.
    bool run()
    {
        write_file(m_dir / "jobs.txt", m_jobs);
        write_file(m_dir / "sources.txt", m_sources);
        write_file(m_dir / "resize.py", "import sys\n"
                                        "from PIL import Image\n"
                                        "sources = []\n"
                                        "for line in open(sys.argv[1]):\n"
                                        "    mode, w, h, path = line.split()\n"
                                        "    data = open(path, 'rb').read()\n"
                                        "    sources.append(Image.frombytes(mode, (int(w), int(h)), data))\n"
                                        "for line in open(sys.argv[2]):\n"
                                        "    source, w, h, name, out = line.split()\n"
                                        "    im = sources[int(source)].resize((int(w), int(h)), "
                                        "getattr(Image, name))\n"
                                        "    open(out, 'wb').write(im.tobytes())\n");
        return run_pillow_script(m_dir / "resize.py",
                                 { (m_dir / "sources.txt").string(), (m_dir / "jobs.txt").string() });
    }

    // Pillow's bytes for a resize: three a pixel for colour sources, one for grey.
    std::vector<std::uint8_t> result(std::size_t index) const
    {
        auto const bytes = read_file(m_results.at(index));
        std::vector<std::uint8_t> levels(bytes.size());
        std::copy(bytes.begin(), bytes.end(), levels.begin());
        return levels;
    }

private:
    static char const* pillow_filter(ResampleFilter filter)
    {
        switch (filter) {
        case ResampleFilter::lanczos3:
            return "LANCZOS";
        case ResampleFilter::triangle:
            return "BILINEAR";
        case ResampleFilter::nearest:
            return "NEAREST";
        }
        return "?";
    }

    std::size_t add_raw_source(char const* mode, std::uint32_t width, std::uint32_t height,
                               std::string const& bytes)
    {
        std::size_t const index = m_source_count++;
        auto const path = m_dir / ("source-" + std::to_string(index) + ".raw");
        write_file(path, bytes);
        m_sources += std::string(mode) + " " + std::to_string(width) + " " + std::to_string(height) + " " +
                     path.string() + "\n";
        return index;
    }

    TempDir m_dir;
    std::string m_sources;
    std::size_t m_source_count = 0;
    std::string m_jobs;
    std::vector<std::filesystem::path> m_results;
};

} // namespace korivane::test
