// Writes the level meters' picture: a Windows bitmap with the 40-byte header the meter's probe
// reads, 198 x 8 pixels, 24 bits, bottom-up. Its 99 columns of two pixels each are a lit cell
// and a dark gap, green for the first two thirds, then amber, then red at the top of the scale.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

constexpr int kWidth = 198;
constexpr int kHeight = 8;

struct Rgb {
    int r, g, b;
};

Rgb CellColour(int column, int row) {
    Rgb base = column < 66 ? Rgb{40, 210, 60} : column < 85 ? Rgb{250, 190, 30} : Rgb{235, 40, 30};
    // Brighter in the middle rows, darker at the edges: a rounded look.
    static constexpr int kShade[kHeight] = {-70, -30, 0, 20, 20, 0, -30, -70};
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    return {clamp(base.r + kShade[row]), clamp(base.g + kShade[row]), clamp(base.b + kShade[row])};
}

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    const std::uint32_t rowBytes = (kWidth * 3 + 3) / 4 * 4;
    const std::uint32_t pixelBytes = rowBytes * kHeight;
    std::vector<std::uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    Put32(out, 14 + 40 + pixelBytes);
    Put32(out, 0);
    Put32(out, 14 + 40);
    Put32(out, 40);
    Put32(out, kWidth);
    Put32(out, kHeight);
    Put16(out, 1);
    Put16(out, 24);
    Put32(out, 0);  // uncompressed
    Put32(out, pixelBytes);
    Put32(out, 3780);  // 96 dots per inch
    Put32(out, 3780);
    Put32(out, 0);
    Put32(out, 0);
    for (int row = kHeight - 1; row >= 0; --row) {
        for (int x = 0; x < kWidth; ++x) {
            Rgb c = x % 2 == 0 ? CellColour(x / 2, row) : Rgb{30, 30, 30};
            out.push_back(static_cast<std::uint8_t>(c.b));
            out.push_back(static_cast<std::uint8_t>(c.g));
            out.push_back(static_cast<std::uint8_t>(c.r));
        }
        for (std::uint32_t pad = kWidth * 3; pad < rowBytes; ++pad) out.push_back(0);
    }
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    file.close();
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
