/*
 * Decodes a CopyRect rectangle: it reads a two-field source position, then copies the block within
 * the draw target. DrawCopyRect reports clipping, and the session decoder logs it.
 */
#include "encodings/CopyRect.h"

namespace encodings {

CopyRectSource ReadCopyRectSource(ByteReader& in) {
    CopyRectSource source;
    source.x = in.U16();
    source.y = in.U16();
    return source;
}

DecodeOutcome DrawCopyRect(DrawTarget& target, const RectHeader& rect, CopyRectSource source) {
    // Runs before the zero-size check, so even an empty block has its source prepared.
    target.PrepareSource(source.x, source.y, rect.w, rect.h);
    DecodeOutcome outcome;
    const int W = target.Width();
    const int H = target.Height();
    const platform::Rect dst = ClipToArea(rect.x, rect.y, rect.w, rect.h, W, H);
    const platform::Rect src = ClipToArea(source.x, source.y, rect.w, rect.h, W, H);
    // Clipped if either the destination or the source loses any width or height when fitted to the
    // target.
    outcome.clipped = dst.Width() != rect.w || dst.Height() != rect.h || src.Width() != rect.w ||
                      src.Height() != rect.h;
    // An empty block draws nothing and opens no DrawScope.
    if (rect.w == 0 || rect.h == 0) {
        return outcome;
    }
    DrawScope scope(target);
    // The target clips source and destination together.
    target.CopyRect(rect.x, rect.y, rect.w, rect.h, source.x, source.y);
    return outcome;
}

DecodeOutcome DecodeCopyRect(ByteReader& in, DrawTarget& target, const RectHeader& rect) {
    return DrawCopyRect(target, rect, ReadCopyRectSource(in));
}

namespace {

class CopyRectDecoder : public Decoder {
public:
    void Decode(ByteReader& in, DrawTarget& target, const RectHeader& rect,
                DecodeLog& log) override {
        const CopyRectSource source = ReadCopyRectSource(in);
        if (DrawCopyRect(target, rect, source).clipped) {
            // Logged at level 3 only; the decode goes on with the part that was copied.
            log.Print(3,
                      "CopyRect %dx%d from %d,%d to %d,%d reaches beyond the framebuffer; "
                      "only the part inside is copied\n",
                      rect.w, rect.h, source.x, source.y, rect.x, rect.y);
        }
    }
};

}  // namespace

std::unique_ptr<Decoder> MakeCopyRectDecoder() {
    return std::make_unique<CopyRectDecoder>();
}

}  // namespace encodings
