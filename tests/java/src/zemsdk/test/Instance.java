package zemsdk.test;

import zemsdk.ZEM_API;

/**
 * The natives of one SDK instance: the plain forms for instance 0, the "For" forms for any other,
 * so that one test body covers both.
 */
abstract class Instance {
    abstract int id();

    abstract byte[] getParam(int paramId);
    abstract int setParam(int paramId, String value);
    abstract int addParam(int paramId, String value);
    abstract int paramLen(int paramId);
    abstract int lockParam();
    abstract int unlockParam();
    abstract int resetParam(int paramId);
    abstract int setAttribute(int attrId, String value);

    abstract int addTag(int msgId, int tagId, byte[] data);
    abstract int addTagWithFlag(int msgId, int tagId, int emvFlag, byte[] data);
    abstract int getTag(int msgId);
    abstract byte[] tagBytes();
    abstract int tagFlag();
    abstract int tagFormat();
    abstract int resetTag(int msgId, int tagId);

    abstract int process(int msgId);
    abstract int connect(Object settings);
    abstract int reconnect();
    abstract int disconnect();
    abstract int status();
    abstract int setTimeouts(Object timeouts);
    /** connect, send, receive */
    abstract int[] timeouts();
    abstract int asyncMode();
    abstract int syncMode();
    abstract int custom(String text, boolean waitResponse);
    abstract int logOut(String module, int level, String text);

    abstract int setMessageCallBack();
    abstract int notifyConnected(int enable);
    abstract int notifyDisconnected(int enable);

    /** The callback names of this form and the arguments they carry. */
    abstract String messageEvent();
    abstract int[] messageArgs(int msgId);
    abstract String connectedEvent();
    abstract String disconnectedEvent();
    abstract int[] notifyArgs();

    @Override
    public String toString() {
        return "instance " + id();
    }

    static final Instance ZERO = new Instance() {
        int id() { return 0; }
        byte[] getParam(int p) { return ZEM_API.ZEM_SDK_Get_Param(p); }
        int setParam(int p, String v) { return ZEM_API.ZEM_SDK_SetParam(p, v); }
        int addParam(int p, String v) { return ZEM_API.ZEM_SDK_AddParam(p, v); }
        int paramLen(int p) { return ZEM_API.ZEM_SDK_GetParamLen(p); }
        int lockParam() { return ZEM_API.ZEM_SDK_LockParam(); }
        int unlockParam() { return ZEM_API.ZEM_SDK_UnlockParam(); }
        int resetParam(int p) { return ZEM_API.ZEM_SDK_ResetParam(p); }
        int setAttribute(int a, String v) { return ZEM_API.ZEM_SDK_SetAttribute(a, v); }
        int addTag(int m, int t, byte[] d) { return ZEM_API.ZEM_SDK_AddTagParam(m, t, d); }
        int addTagWithFlag(int m, int t, int f, byte[] d) { return ZEM_API.ZEM_SDK_AddTagParamWithFlag(m, t, f, d); }
        int getTag(int m) { return ZEM_API.ZEM_SDK_Get_Tag_Param(m); }
        byte[] tagBytes() { return ZEM_API.ZEM_SDK_Get_Tag_Param_Bytes(); }
        int tagFlag() { return ZEM_API.ZEM_SDK_Get_Tag_Param_TagFlag(); }
        int tagFormat() { return ZEM_API.ZEM_SDK_Get_Tag_Param_TagFormatFlag(); }
        int resetTag(int m, int t) { return ZEM_API.ZEM_SDK_ResetTagParam(m, t); }
        int process(int m) { return ZEM_API.ZEM_SDK_ProcessMessage(m); }
        int connect(Object s) { return ZEM_API.ZEM_SDK_Connect(s); }
        int reconnect() { return ZEM_API.ZEM_SDK_Reconnect(); }
        int disconnect() { return ZEM_API.ZEM_SDK_Disconnect(); }
        int status() { return ZEM_API.ZEM_SDK_Get_Connection_Status(); }
        int setTimeouts(Object t) { return ZEM_API.ZEM_SDK_SetCommTimeouts(t); }
        int[] timeouts() {
            return new int[] {ZEM_API.ZEM_SDK_GetCommTimeoutConnect(), ZEM_API.ZEM_SDK_GetCommTimeoutSend(),
                              ZEM_API.ZEM_SDK_GetCommTimeoutReceive()};
        }
        int asyncMode() { return ZEM_API.ZEM_SDK_SetProcessMessageAsyncMode(); }
        int syncMode() { return ZEM_API.ZEM_SDK_SetProcessMessageSyncMode(); }
        int custom(String t, boolean w) { return ZEM_API.ZEM_SDK_SendCustomMessage(t, w); }
        int logOut(String m, int l, String t) { return ZEM_API.ZEM_SDK_LogOut(m, l, t); }
        int setMessageCallBack() { return ZEM_API.ZEM_SDK_SetMessageCallBack(); }
        int notifyConnected(int e) { return ZEM_API.ZEM_SDK_SetNotifyZemConnected(e); }
        int notifyDisconnected(int e) { return ZEM_API.ZEM_SDK_SetNotifyZemDisconnected(e); }
        String messageEvent() { return "InvokeEventHandler"; }
        int[] messageArgs(int msgId) { return new int[] {msgId}; }
        String connectedEvent() { return "InvokeConnectedHandler"; }
        String disconnectedEvent() { return "InvokeDisconnectedHandler"; }
        int[] notifyArgs() { return new int[0]; }
    };

    static Instance of(int instanceId) {
        return new Instance() {
            int id() { return instanceId; }
            byte[] getParam(int p) { return ZEM_API.ZEM_SDK_Get_ParamFor(instanceId, p); }
            int setParam(int p, String v) { return ZEM_API.ZEM_SDK_SetParamFor(instanceId, p, v); }
            int addParam(int p, String v) { return ZEM_API.ZEM_SDK_AddParamFor(instanceId, p, v); }
            int paramLen(int p) { return ZEM_API.ZEM_SDK_GetParamLenFor(instanceId, p); }
            int lockParam() { return ZEM_API.ZEM_SDK_LockParamFor(instanceId); }
            int unlockParam() { return ZEM_API.ZEM_SDK_UnlockParamFor(instanceId); }
            int resetParam(int p) { return ZEM_API.ZEM_SDK_ResetParamFor(instanceId, p); }
            int setAttribute(int a, String v) { return ZEM_API.ZEM_SDK_SetAttributeFor(instanceId, a, v); }
            int addTag(int m, int t, byte[] d) { return ZEM_API.ZEM_SDK_AddTagParamFor(instanceId, m, t, d); }
            int addTagWithFlag(int m, int t, int f, byte[] d) {
                return ZEM_API.ZEM_SDK_AddTagParamWithFlagFor(instanceId, m, t, f, d);
            }
            int getTag(int m) { return ZEM_API.ZEM_SDK_Get_Tag_ParamFor(instanceId, m); }
            byte[] tagBytes() { return ZEM_API.ZEM_SDK_Get_Tag_Param_BytesFor(instanceId); }
            int tagFlag() { return ZEM_API.ZEM_SDK_Get_Tag_Param_TagFlagFor(instanceId); }
            int tagFormat() { return ZEM_API.ZEM_SDK_Get_Tag_Param_TagFormatFlagFor(instanceId); }
            int resetTag(int m, int t) { return ZEM_API.ZEM_SDK_ResetTagParamFor(instanceId, m, t); }
            int process(int m) { return ZEM_API.ZEM_SDK_ProcessMessageFor(instanceId, m); }
            int connect(Object s) { return ZEM_API.ZEM_SDK_ConnectFor(instanceId, s); }
            int reconnect() { return ZEM_API.ZEM_SDK_ReconnectFor(instanceId); }
            int disconnect() { return ZEM_API.ZEM_SDK_DisconnectFor(instanceId); }
            int status() { return ZEM_API.ZEM_SDK_Get_Connection_StatusFor(instanceId); }
            int setTimeouts(Object t) { return ZEM_API.ZEM_SDK_SetCommTimeoutsFor(instanceId, t); }
            int[] timeouts() {
                return new int[] {ZEM_API.ZEM_SDK_GetCommTimeoutConnectFor(instanceId),
                                  ZEM_API.ZEM_SDK_GetCommTimeoutSendFor(instanceId),
                                  ZEM_API.ZEM_SDK_GetCommTimeoutReceiveFor(instanceId)};
            }
            int asyncMode() { return ZEM_API.ZEM_SDK_SetProcessMessageAsyncModeFor(instanceId); }
            int syncMode() { return ZEM_API.ZEM_SDK_SetProcessMessageSyncModeFor(instanceId); }
            int custom(String t, boolean w) { return ZEM_API.ZEM_SDK_SendCustomMessageFor(instanceId, t, w); }
            int logOut(String m, int l, String t) { return ZEM_API.ZEM_SDK_LogOutFor(instanceId, m, l, t); }
            int setMessageCallBack() { return ZEM_API.ZEM_SDK_SetMessageCallBackFor(instanceId); }
            int notifyConnected(int e) { return ZEM_API.ZEM_SDK_SetNotifyZemConnectedFor(instanceId, e); }
            int notifyDisconnected(int e) { return ZEM_API.ZEM_SDK_SetNotifyZemDisconnectedFor(instanceId, e); }
            String messageEvent() { return "InvokeEventHandlerFor"; }
            int[] messageArgs(int msgId) { return new int[] {instanceId, msgId}; }
            String connectedEvent() { return "InvokeConnectedHandlerFor"; }
            String disconnectedEvent() { return "InvokeDisconnectedHandlerFor"; }
            int[] notifyArgs() { return new int[] {instanceId}; }
        };
    }
}
