#include "widgets/QYXDrawing.h"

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
    const CGFloat left = r.origin.x + 0.5, right = r.origin.x + r.size.width - 0.5;
    const CGFloat bottom = r.origin.y + 0.5, top = r.origin.y + r.size.height - 0.5;
    CGContextSetLineWidth(ctx, 1);
    strokeEdge(ctx, 0.6, left, bottom, left, top);
    strokeEdge(ctx, 0.7, left, top, right, top);
    strokeEdge(ctx, 0.3, right, top, right, bottom);
    strokeEdge(ctx, 0.2, right, bottom, left, bottom);
}

