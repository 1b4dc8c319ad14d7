// Answers and records the message boxes that game code inside this test
// process shows, by replacing this executable's import of MessageBoxA.
#pragma once
#include <string>
#include <vector>

struct CapturedBox {
    std::string text, caption;
    unsigned style;
};

class MessageBoxCapture {
public:
    explicit MessageBoxCapture(int answer = 1 /* IDOK */);
    ~MessageBoxCapture();
    bool installed() const { return installed_; }
    const std::vector<CapturedBox>& boxes() const;
    void clear();

private:
    bool installed_ = false;
};
