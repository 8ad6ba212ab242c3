package zemsdk;

/**
 * The ZEM SDK for Java: static natives over the C interface of libZEM_SDK.so, and the nine static
 * methods through which the SDK's callbacks reach Java.
 *
 * <p>Loading this class loads the library with {@code System.loadLibrary("ZEM_SDK")}; from then on
 * every thread the SDK starts is attached to this Java machine (as a normal, non-daemon thread)
 * while it runs. Call {@link #ZEM_SDK_Shutdown()} before the program ends: the SDK's threads keep
 * the machine from exiting otherwise.
 *
 * <p>Every native blocks as long as the C function it calls and returns the SDK's result code (0,
 * or a negative error) unless its comment says otherwise. Binding errors: -250 when a Java string,
 * array or field cannot be read (the lookup error is then pending and thrown when the native
 * returns), -152 when a required string, array or object is null, -3 for an interface id the
 * binding does not map. "For" forms take the instance id first; the plain forms act on instance 0.
 *
 * <p>Texts: parameter values and instance names pass one byte per character (the low 8 bits of each
 * UTF-16 unit, so "\u00e9" is 0xE9); attributes, custom messages, module names, log texts and the
 * connection strings pass the Java machine's modified UTF-8; the version and attribute texts come
 * back one character per byte.
 */
public final class ZEM_API {
    static {
        System.loadLibrary("ZEM_SDK");
    }

    private ZEM_API() {}

    /**
     * Receives the SDK's callbacks. Every method runs on a thread of the SDK (messages on the
     * instance's event-queue thread, connection events on a thread per notification, battery
     * events on the battery thread, log lines on whichever thread logs). An exception thrown here
     * is cleared and the SDK goes on.
     *
     * <p>{@link #LogOutCallBack} runs while the SDK holds its log lock: it must return promptly,
     * and whatever it logs through the SDK on the same thread is dropped.
     *
     * <p>A callback must not shut down its own instance: {@link #ZEM_SDK_ShutdownInstance(int)} of
     * that instance and {@link #ZEM_SDK_Shutdown()} answer -4 there (the battery and log callbacks
     * name no instance, so inside them every shutdown answers -4). Nor may it wait for another
     * thread that shuts the instance down, which would wait for the callback in turn.
     */
    public interface Handler {
        default void LogOutCallBack(String line) {}
        default void InvokeEventHandler(int msgId) {}
        default void InvokeEventHandlerFor(int instanceId, int msgId) {}
        default void InvokeBatteryEventHandler(int levelPercent, int state, int levelState) {}
        default void InvokeBatteryEventHandlerFor(int instanceId, int levelPercent, int state, int levelState) {}
        default void InvokeConnectedHandler() {}
        default void InvokeConnectedHandlerFor(int instanceId) {}
        default void InvokeDisconnectedHandler() {}
        default void InvokeDisconnectedHandlerFor(int instanceId) {}
    }

    private static final Handler NO_HANDLER = new Handler() {};
    private static volatile Handler handler = NO_HANDLER;

    /** The handler of every callback from now on; null: callbacks are dropped. */
    public static void setHandler(Handler h) {
        handler = h != null ? h : NO_HANDLER;
    }

    // ---- Callbacks, called by the library (looked up by name and signature) ----

    static void LogOutCallBack(String line) { handler.LogOutCallBack(line); }
    static void InvokeEventHandler(int msgId) { handler.InvokeEventHandler(msgId); }
    static void InvokeEventHandlerFor(int instanceId, int msgId) { handler.InvokeEventHandlerFor(instanceId, msgId); }
    static void InvokeBatteryEventHandler(int levelPercent, int state, int levelState) {
        handler.InvokeBatteryEventHandler(levelPercent, state, levelState);
    }
    static void InvokeBatteryEventHandlerFor(int instanceId, int levelPercent, int state, int levelState) {
        handler.InvokeBatteryEventHandlerFor(instanceId, levelPercent, state, levelState);
    }
    static void InvokeConnectedHandler() { handler.InvokeConnectedHandler(); }
    static void InvokeConnectedHandlerFor(int instanceId) { handler.InvokeConnectedHandlerFor(instanceId); }
    static void InvokeDisconnectedHandler() { handler.InvokeDisconnectedHandler(); }
    static void InvokeDisconnectedHandlerFor(int instanceId) { handler.InvokeDisconnectedHandlerFor(instanceId); }

    // ---- Instances and version ----

    /** Makes instance 0 (an existing one stays). Looks up this class's callbacks first: -250 when one is missing. */
    public static native int ZEM_SDK_Initialize();
    /** Makes a further instance: its id (1 or more), -250 (callbacks missing), -1 (no memory) or the SDK's error. Null name: "". */
    public static native int ZEM_SDK_InitializeInstance(String name);
    /** 0, or -250 when the name cannot be read. Null name: "". */
    public static native int ZEM_SDK_SetInstanceName(int instanceId, String name);
    /** Shuts every instance down and waits for their threads: 0; -4 inside a callback. */
    public static native int ZEM_SDK_Shutdown();
    /**
     * Shuts the instance down and waits for its threads; also drops its cached parameter and tag
     * results. 0, also for an unknown id; -4 inside a callback of the instance.
     */
    public static native int ZEM_SDK_ShutdownInstance(int instanceId);
    /** The SDK's version text; the same string object on every call. */
    public static native String GetVersion();

    // ---- Parameters ----

    /** Takes the parameter's next value (the read consumes it): its bytes, or null when there is none. */
    public static native byte[] ZEM_SDK_Get_Param(int paramId);
    public static native byte[] ZEM_SDK_Get_ParamFor(int instanceId, int paramId);
    public static native int ZEM_SDK_SetParam(int paramId, String value);
    public static native int ZEM_SDK_SetParamFor(int instanceId, int paramId, String value);
    public static native int ZEM_SDK_AddParam(int paramId, String value);
    public static native int ZEM_SDK_AddParamFor(int instanceId, int paramId, String value);
    /** Length of the next value, or -152 when there is none. */
    public static native int ZEM_SDK_GetParamLen(int paramId);
    public static native int ZEM_SDK_GetParamLenFor(int instanceId, int paramId);
    public static native int ZEM_SDK_LockParam();
    public static native int ZEM_SDK_LockParamFor(int instanceId);
    public static native int ZEM_SDK_UnlockParam();
    public static native int ZEM_SDK_UnlockParamFor(int instanceId);
    public static native int ZEM_SDK_ResetParam(int paramId);
    public static native int ZEM_SDK_ResetParamFor(int instanceId, int paramId);

    // ---- Attributes ----

    public static native int ZEM_SDK_SetAttribute(int attrId, String value);
    public static native int ZEM_SDK_SetAttributeFor(int instanceId, int attrId, String value);
    /** Reads attribute attrId of instance 0: 0, after which {@link #ZEM_SDK_Get_Attribute_String()} gives its text; else the error. */
    public static native int ZEM_SDK_Get_Attribute(int attrId);
    /** The text of the last successful {@link #ZEM_SDK_Get_Attribute(int)}, or null before any. */
    public static native String ZEM_SDK_Get_Attribute_String();

    // ---- Tags ----

    public static native int ZEM_SDK_AddTagParam(int msgId, int tagId, byte[] data);
    public static native int ZEM_SDK_AddTagParamWithFlag(int msgId, int tagId, int emvFlag, byte[] data);
    public static native int ZEM_SDK_AddTagParamFor(int instanceId, int msgId, int tagId, byte[] data);
    public static native int ZEM_SDK_AddTagParamWithFlagFor(int instanceId, int msgId, int tagId, int emvFlag, byte[] data);
    /**
     * Takes the message's first tag: its tag id (above 0), whose bytes and flags the getters below
     * then give; -154 for a tag of length 0; else the error.
     */
    public static native int ZEM_SDK_Get_Tag_Param(int msgId);
    public static native int ZEM_SDK_Get_Tag_ParamFor(int instanceId, int msgId);
    public static native byte[] ZEM_SDK_Get_Tag_Param_Bytes();
    public static native byte[] ZEM_SDK_Get_Tag_Param_BytesFor(int instanceId);
    public static native int ZEM_SDK_Get_Tag_Param_TagFlag();
    public static native int ZEM_SDK_Get_Tag_Param_TagFlagFor(int instanceId);
    public static native int ZEM_SDK_Get_Tag_Param_TagFormatFlag();
    public static native int ZEM_SDK_Get_Tag_Param_TagFormatFlagFor(int instanceId);
    public static native int ZEM_SDK_ResetTagParam(int msgId, int tagId);
    public static native int ZEM_SDK_ResetTagParamFor(int instanceId, int msgId, int tagId);

    // ---- Messages and connection ----

    public static native int ZEM_SDK_ProcessMessage(int msgId);
    public static native int ZEM_SDK_ProcessMessageFor(int instanceId, int msgId);
    /** settings: any object with the fields of {@link TAG_SETTINGS_COMMUNICATION}. */
    public static native int ZEM_SDK_Connect(Object settings);
    public static native int ZEM_SDK_ConnectFor(int instanceId, Object settings);
    public static native int ZEM_SDK_Reconnect();
    public static native int ZEM_SDK_ReconnectFor(int instanceId);
    public static native int ZEM_SDK_Disconnect();
    public static native int ZEM_SDK_DisconnectFor(int instanceId);
    /** 0 disconnected, 2 connected and not yet validated, 1 ready; or an error. */
    public static native int ZEM_SDK_Get_Connection_Status();
    public static native int ZEM_SDK_Get_Connection_StatusFor(int instanceId);
    /** timeouts: any object with the fields of {@link TAG_SETTINGS_COMM_TIMEOUTS}. */
    public static native int ZEM_SDK_SetCommTimeouts(Object timeouts);
    public static native int ZEM_SDK_SetCommTimeoutsFor(int instanceId, Object timeouts);
    /** The stored time-outs in milliseconds (0 for an unknown instance). */
    public static native int ZEM_SDK_GetCommTimeoutConnect();
    public static native int ZEM_SDK_GetCommTimeoutSend();
    public static native int ZEM_SDK_GetCommTimeoutReceive();
    public static native int ZEM_SDK_GetCommTimeoutConnectFor(int instanceId);
    public static native int ZEM_SDK_GetCommTimeoutSendFor(int instanceId);
    public static native int ZEM_SDK_GetCommTimeoutReceiveFor(int instanceId);

    // ---- Callback registration ----

    /** Messages of instance 0 reach {@link Handler#InvokeEventHandler}. */
    public static native int ZEM_SDK_SetMessageCallBack();
    /** Messages of the instance reach {@link Handler#InvokeEventHandlerFor}. */
    public static native int ZEM_SDK_SetMessageCallBackFor(int instanceId);
    /** Battery events reach {@link Handler#InvokeBatteryEventHandler}; 0 switches them off. */
    public static native int ZEM_SDK_SetBatteryNotifyThreshold(int levelPercent);
    /** enable != 0: connected notifications of instance 0 reach {@link Handler#InvokeConnectedHandler}; 0: none. */
    public static native int ZEM_SDK_SetNotifyZemConnected(int enable);
    public static native int ZEM_SDK_SetNotifyZemConnectedFor(int instanceId, int enable);
    public static native int ZEM_SDK_SetNotifyZemDisconnected(int enable);
    public static native int ZEM_SDK_SetNotifyZemDisconnectedFor(int instanceId, int enable);

    // ---- Modes and custom messages ----

    public static native int ZEM_SDK_SetProcessMessageAsyncMode();
    public static native int ZEM_SDK_SetProcessMessageAsyncModeFor(int instanceId);
    public static native int ZEM_SDK_SetProcessMessageSyncMode();
    public static native int ZEM_SDK_SetProcessMessageSyncModeFor(int instanceId);
    public static native int ZEM_SDK_SendCustomMessage(String text, boolean waitResponse);
    public static native int ZEM_SDK_SendCustomMessageFor(int instanceId, String text, boolean waitResponse);

    // ---- Logging ----

    /** enable != 0: every SDK log line reaches {@link Handler#LogOutCallBack}; 0: lines are dropped. */
    public static native void ZEM_SDK_SetLogCallBack(int enable);
    public static native void ZEM_SDK_SetDefaultLogLevel(int level);
    /** 0, or -250 when the module name cannot be read. Null module: "". */
    public static native int ZEM_SDK_SetModuleLogLevel(String module, int level);
    /** Logs text as it is (it is not a format). 0; -152 for a null text; -250 when a text cannot be read. */
    public static native int ZEM_SDK_LogOut(String module, int level, String text);
    public static native int ZEM_SDK_LogOutFor(int instanceId, String module, int level, String text);
    public static native int ZEM_SDK_SetTraceOutputFormatOption(int option);
}
