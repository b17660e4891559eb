/*
 * Draws a bevel edge by edge and cuts names to a width. fitTextToWidth splits off a trailing
 * number, then searches for the longest start that fits before it, taking widths from the caller's
 * function.
 */
#include "widgets/QYXDrawing.h"

#include <cctype>

namespace {

void strokeEdge(CGContextRef ctx, double gray, CGFloat x0, CGFloat y0, CGFloat x1, CGFloat y1)
{
    CGContextSetGrayStrokeColor(ctx, gray, 0.6);
    CGContextBeginPath(ctx);
    CGContextMoveToPoint(ctx, x0, y0);
    CGContextAddLineToPoint(ctx, x1, y1);
    CGContextStrokePath(ctx);
}

}  // namespace

void drawSunkenBevel(CGContextRef ctx, const CGRect& r)
{
    // With whole-number edges in an unscaled context, the half-pixel inset makes each line fill
    // one pixel row instead of straddling two.
    const CGFloat left = r.origin.x + 0.5, right = r.origin.x + r.size.width - 0.5;
    const CGFloat bottom = r.origin.y + 0.5, top = r.origin.y + r.size.height - 0.5;
    CGContextSetLineWidth(ctx, 1);
    strokeEdge(ctx, 0.6, left, bottom, left, top);
    strokeEdge(ctx, 0.7, left, top, right, top);
    strokeEdge(ctx, 0.3, right, top, right, bottom);
    strokeEdge(ctx, 0.2, right, bottom, left, bottom);
}


CGFloat measureText(CGContextRef ctx, std::string_view text)
{
    // Invisible text paints nothing but still moves the text position, which from x 0 ends at the
    // advance.
    CGContextSetTextDrawingMode(ctx, kCGTextInvisible);
    CGContextShowTextAtPoint(ctx, 0, 0, text.data(), text.size());
    CGContextSetTextDrawingMode(ctx, kCGTextFill);
    return CGContextGetTextPosition(ctx).x;
}

namespace {

// Length of a trailing " <digits>" after at least one other character, else 0.
size_t numberSuffixLength(const std::string& text)
{
    size_t start = text.size();
    while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1])))
        --start;
    // "Hall 12" stops at start 5 and gives 3, space included; " 12" gives 0, as no name would be
    // left.
    if (start == text.size() || start < 2 || text[start - 1] != ' ')
        return 0;
    return text.size() - start + 1;
}

}  // namespace

std::string fitTextToWidth(const std::string& text, double width,
                           const std::function<double(std::string_view)>& measure)
{
    if (measure(text) <= width)
        return text;
    const size_t suffixLength = numberSuffixLength(text);
    const std::string tail = std::string(1, kMacRomanEllipsis) + text.substr(text.size() - suffixLength);
    const std::string head = text.substr(0, text.size() - suffixLength);
    auto shortened = [&](size_t keep) {
        size_t end = keep;
        while (end > 0 && head[end - 1] == ' ')
            --end;
        return head.substr(0, end) + tail;
    };
    // The longest start of the head that fits before the ellipsis and number.
    size_t low = 0, high = head.size();
    while (low < high) {
        // Rounded up so that low = mid makes progress: with low 3 and high 4, rounding down would
        // repeat 3 for ever.
        const size_t mid = (low + high + 1) / 2;
        if (measure(shortened(mid)) <= width)
            low = mid;
        else
            high = mid - 1;
    }
    // If no start fits, low ends at 0 and the tail alone is returned, even when wider than width.
    return shortened(low);
}
