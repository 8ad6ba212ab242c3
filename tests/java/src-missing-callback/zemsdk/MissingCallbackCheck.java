package zemsdk;

/**
 * Runs in a process of its own (the class cache is process-wide): every native that sets up the
 * class cache fails with the machine's NoSuchMethodError for the missing callback, and the log
 * callback is not registered. Exits with 1 on a failed check.
 */
public final class MissingCallbackCheck {
    private static int failures;

    private static void check(boolean condition, String what) {
        System.out.println((condition ? "PASS " : "FAIL ") + what);
        if (!condition) ++failures;
    }

    interface Native {
        void call();
    }

    private static void expectMissingMethod(String what, Native call) {
        try {
            call.call();
            check(false, what + ": NoSuchMethodError expected, the call returned");
        } catch (NoSuchMethodError e) {
            check(String.valueOf(e.getMessage()).contains("InvokeBatteryEventHandlerFor"),
                  what + ": NoSuchMethodError names the missing method (" + e.getMessage() + ")");
        }
    }

    public static void main(String[] args) {
        expectMissingMethod("ZEM_SDK_Initialize", ZEM_API::ZEM_SDK_Initialize);
        expectMissingMethod("ZEM_SDK_InitializeInstance", () -> ZEM_API.ZEM_SDK_InitializeInstance("x"));
        expectMissingMethod("ZEM_SDK_SetLogCallBack", () -> ZEM_API.ZEM_SDK_SetLogCallBack(1));
        check(ZEM_API.ZEM_SDK_LogOut("Check", 0, "a line") == 0, "LogOut");
        check(ZEM_API.logLines == 0, "no log callback was registered");
        check(ZEM_API.ZEM_SDK_Shutdown() == 0, "Shutdown");
        System.out.println(failures == 0 ? "all checks passed" : failures + " checks failed");
        System.exit(failures == 0 ? 0 : 1);
    }
}
