package zemsdk;

/**
 * A host's ZEM_API that lacks InvokeBatteryEventHandlerFor, which the library requires although it
 * never calls it. Only the natives the check uses are declared.
 */
public final class ZEM_API {
    static {
        System.loadLibrary("ZEM_SDK");
    }

    private ZEM_API() {}

    static volatile int logLines;

    static void LogOutCallBack(String line) { ++logLines; }
    static void InvokeEventHandler(int msgId) {}
    static void InvokeEventHandlerFor(int instanceId, int msgId) {}
    static void InvokeBatteryEventHandler(int levelPercent, int state, int levelState) {}
    static void InvokeConnectedHandler() {}
    static void InvokeConnectedHandlerFor(int instanceId) {}
    static void InvokeDisconnectedHandler() {}
    static void InvokeDisconnectedHandlerFor(int instanceId) {}

    public static native int ZEM_SDK_Initialize();
    public static native int ZEM_SDK_InitializeInstance(String name);
    public static native void ZEM_SDK_SetLogCallBack(int enable);
    public static native int ZEM_SDK_LogOut(String module, int level, String text);
    public static native int ZEM_SDK_Shutdown();
}
