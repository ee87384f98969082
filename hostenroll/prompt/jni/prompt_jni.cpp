// The coded-prompt translator exported to a Java host as one JNI native method, so that a Java
// client translates coded prompts, or fills the arguments into a text of its own, with the same
// rules as the agent.
#include <jni.h>

#include <cstdio>
#include <cstring>

#include "base/wipe.h"
#include "hostenroll/prompt/coded_prompt.h"

namespace {

// Size of the working buffer the translation is written into; the caller's capacity is held to it.
constexpr int kWorkSize = 257;

// The modified UTF-8 characters of a Java string for the length of a scope. A null string, or one
// whose characters cannot be had, gives no characters.
class Utf8Chars {
public:
    Utf8Chars(JNIEnv* env, jstring s)
        : env_(env), s_(s), chars_(s ? env->GetStringUTFChars(s, nullptr) : nullptr) {}
    ~Utf8Chars() {
        if (chars_) env_->ReleaseStringUTFChars(s_, chars_);
    }
    Utf8Chars(const Utf8Chars&) = delete;
    Utf8Chars& operator=(const Utf8Chars&) = delete;

    const char* get() const { return chars_; }

private:
    JNIEnv* env_;
    jstring s_;
    const char* chars_;
};

// The caller's byte count of its text, kept within the text and moved back to the start of a
// character so that a cut never splits one.
int text_length_within(const char* text, jint length) {
    if (length < 0) return length;  // refused by the translator
    int n = int(strnlen(text, size_t(length)));
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

}  // namespace

extern "C" JNIEXPORT jstring JNICALL
Java_zor_qel_QELCommProxy_QELTranslatorJNI_Java_1QELTranslatorJNI_1errZORPromptMakeReadableFromCoded(
    JNIEnv* env, jobject, jstring seed, jint capacity, jint length, jstring prompt_text,
    jint prompt_text_length, jstring coded, jint continue_flag) {
    // In this order; when one cannot be had, those already obtained are released on return.
    const Utf8Chars seed_chars(env, seed);
    if (!seed_chars.get()) return nullptr;
    const Utf8Chars text_chars(env, prompt_text);
    if (!text_chars.get()) return nullptr;
    const Utf8Chars coded_chars(env, coded);
    if (!coded_chars.get()) return nullptr;

    // The seed only starts the working buffer; the translation overwrites it from its start.
    char work[kWorkSize] = {};
    std::memcpy(work, seed_chars.get(), strnlen(seed_chars.get(), kWorkSize - 1));
    const int work_capacity = capacity < kWorkSize ? capacity : kWorkSize;
    int out_length = length;
    const char* text = text_chars.get();
    const int status = *text == 0 ? CpTranslate(work, work_capacity, &out_length, coded_chars.get())
                                  : CpTranslateText(work, work_capacity, &out_length, text,
                                                    text_length_within(text, prompt_text_length),
                                                    coded_chars.get(), continue_flag);
    if (status != CP_OK) std::snprintf(work, sizeof work, "ERROR %i", status);
    const jstring result = env->NewStringUTF(work);
    base::secure_wipe(work, sizeof work);
    return result;
}
