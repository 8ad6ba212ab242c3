package zemsdk.test;

import java.util.Arrays;
import java.util.Objects;

/** Assertions of the Java test programs; a failed one throws {@link Failure}. */
final class Check {
    private Check() {}

    static final class Failure extends AssertionError {
        private static final long serialVersionUID = 1L;

        Failure(String message) {
            super(message);
        }
    }

    static void isTrue(boolean condition, String what) {
        if (!condition) throw new Failure(what);
    }

    static void equal(long expected, long actual, String what) {
        if (expected != actual) throw new Failure(what + ": expected " + expected + ", got " + actual);
    }

    static void equal(Object expected, Object actual, String what) {
        if (!Objects.equals(expected, actual)) {
            throw new Failure(what + ": expected " + show(expected) + ", got " + show(actual));
        }
    }

    static void isNull(Object actual, String what) {
        if (actual != null) throw new Failure(what + ": expected null, got " + show(actual));
    }

    /** The bytes, each given as 0 to 255. */
    static void bytes(byte[] actual, String what, int... expected) {
        byte[] wanted = new byte[expected.length];
        for (int i = 0; i < expected.length; ++i) wanted[i] = (byte) expected[i];
        if (actual == null || !Arrays.equals(wanted, actual)) {
            throw new Failure(what + ": expected " + show(wanted) + ", got " + show(actual));
        }
    }

    interface Action {
        void run() throws Exception;
    }

    /** Runs the action and returns the throwable of the given type it throws. */
    static <T extends Throwable> T raises(Class<T> type, Action action, String what) {
        try {
            action.run();
        } catch (Throwable t) {
            if (type.isInstance(t)) return type.cast(t);
            throw new Failure(what + ": expected " + type.getSimpleName() + ", got " + t);
        }
        throw new Failure(what + ": expected " + type.getSimpleName() + ", nothing was thrown");
    }

    static String show(Object value) {
        if (value instanceof byte[]) {
            StringBuilder text = new StringBuilder("{");
            for (byte b : (byte[]) value) text.append(String.format(" %02X", b & 0xFF));
            return text.append(" }").toString();
        }
        if (value instanceof String) {
            StringBuilder text = new StringBuilder("\"");
            for (char c : ((String) value).toCharArray()) {
                if (c < 0x20 || c > 0x7E) text.append(String.format("\\u%04x", (int) c));
                else text.append(c);
            }
            return text.append('"').toString();
        }
        return String.valueOf(value);
    }
}
