// A reference-counted image loaded from one of the module's resources: a "PNG" resource
// (drawn with its alpha), else a BITMAP resource (copied); an id with neither is 0 x 0.
#pragma once

#include "Backend.h"
#include "Types.h"

#include <atomic>

class CDrawContext;

class CBitmap {
public:
    // Starts with one reference, the creator's.
    explicit CBitmap(long resourceId);
    CBitmap(const CBitmap&) = delete;
    CBitmap& operator=(const CBitmap&) = delete;

    void remember() { references.fetch_add(1, std::memory_order_relaxed); }
    void forget(); // deletes the bitmap with its last reference
    int getNbReference() const { return references.load(std::memory_order_relaxed); }

    long getResourceId() const { return resourceId; }
    CCoord getWidth() const { return pixels.width; }
    CCoord getHeight() const { return pixels.height; }
    bool isLoaded() const { return pixels.width > 0 && pixels.height > 0; }

    // Draws the part at offset into rect.
    void draw(CDrawContext* context, const CRect& rect, const CPoint& offset = CPoint());

    const halvo::toolkit::Image& image() const { return pixels; }

private:
    ~CBitmap() = default;

    long resourceId;
    std::atomic<int> references{1};
    halvo::toolkit::Image pixels;
};
