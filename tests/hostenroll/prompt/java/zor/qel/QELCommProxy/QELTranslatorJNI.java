// A Java host of the translator's native method. It loads the library named by its argument, reads
// one call per line from standard input and prints one result per line.
//
// A call is seven fields separated by tabs: seed, capacity, length, prompt text, its length, coded
// prompt, continue flag. In the text fields a backslash followed by n stands for a newline, by t for
// a tab, by another backslash for a backslash, by u and four hex digits for that character; the
// field "<null>" stands for a null string. A result is printed with the same escapes, or as
// "<null>".
package zor.qel.QELCommProxy;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;

public class QELTranslatorJNI {
    public native String Java_QELTranslatorJNI_errZORPromptMakeReadableFromCoded(
        String seed, int capacity, int length, String promptText, int promptTextLength,
        String coded, int continueFlag);

    static String unescape(String field) {
        if (field.equals("<null>")) return null;
        StringBuilder out = new StringBuilder();
        for (int i = 0; i < field.length(); ++i) {
            char c = field.charAt(i);
            if (c != '\\') { out.append(c); continue; }
            char e = field.charAt(++i);
            if (e == 'n') out.append('\n');
            else if (e == 't') out.append('\t');
            else if (e == 'u') { out.append((char) Integer.parseInt(field.substring(i + 1, i + 5), 16)); i += 4; }
            else out.append(e);
        }
        return out.toString();
    }

    static String escape(String text) {
        if (text == null) return "<null>";
        StringBuilder out = new StringBuilder();
        for (char c : text.toCharArray()) {
            if (c == '\n') out.append("\\n");
            else if (c == '\t') out.append("\\t");
            else if (c == '\\') out.append("\\\\");
            else if (c < 0x20 || c > 0x7e) out.append(String.format("\\u%04x", (int) c));
            else out.append(c);
        }
        return out.toString();
    }

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        QELTranslatorJNI translator = new QELTranslatorJNI();
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        for (String line; (line = in.readLine()) != null;) {
            String[] f = line.split("\t", -1);
            String result = translator.Java_QELTranslatorJNI_errZORPromptMakeReadableFromCoded(
                unescape(f[0]), Integer.parseInt(f[1]), Integer.parseInt(f[2]), unescape(f[3]),
                Integer.parseInt(f[4]), unescape(f[5]), Integer.parseInt(f[6]));
            System.out.println(escape(result));
        }
    }
}
