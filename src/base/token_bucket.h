#pragma once

#include <algorithm>

namespace rudodivo {

// A token bucket: it fills at a rate up to a depth, and each thing it admits
// takes one token. The rate and the depth are given with every call, so a
// caller may change them as it goes (a share that follows how many others
// there are) without remaking the bucket. A new bucket is full.
//
// A plain value for one thread; times are seconds of a clock the caller
// keeps, passed in. A time earlier than the last one adds nothing.
class TokenBucket {
public:
    // A bucket holding `tokens` at `now`, where a new one would be full.
    static TokenBucket holding(double tokens, double now)
    {
        TokenBucket bucket;
        bucket.started_ = true;
        bucket.tokens_ = tokens;
        bucket.filledAt_ = now;
        return bucket;
    }

    // Whether a token is there at `now`, filling the bucket first.
    bool hasToken(double now, double perSecond, double depth)
    {
        fill(now, perSecond, depth);
        return tokens_ >= 1;
    }
    // Takes one token; only after hasToken() said there is one.
    void take() { tokens_ -= 1; }
    bool tryTake(double now, double perSecond, double depth)
    {
        if (!hasToken(now, perSecond, depth))
            return false;
        take();
        return true;
    }
    // The tokens there at `now`, filling the bucket first.
    double tokens(double now, double perSecond, double depth)
    {
        fill(now, perSecond, depth);
        return tokens_;
    }
    // Whether it is full at `now` (it would admit as much as a new one).
    bool isFull(double now, double perSecond, double depth)
    {
        fill(now, perSecond, depth);
        return tokens_ >= depth;
    }

private:
    void fill(double now, double perSecond, double depth)
    {
        if (!started_) {
            started_ = true;
            tokens_ = depth;
        } else if (now > filledAt_) {
            tokens_ = std::min(depth, tokens_ + (now - filledAt_) * perSecond);
        } else {
            tokens_ = std::min(depth, tokens_);
        }
        filledAt_ = std::max(filledAt_, now);
    }

    double tokens_ = 0;
    double filledAt_ = 0;
    bool started_ = false;
};

}  // namespace rudodivo
