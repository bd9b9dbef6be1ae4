#pragma once

namespace tembril::test {

template <class Done>
bool readUntil(int fd, std::string& text, std::chrono::milliseconds limit, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(text)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        if (!readSome(fd, text, 65536, left)) {
            return done(text);
        }
    }
    return true;
}

}  // namespace tembril::test
