package zemsdk;

/**
 * Communication time-outs in milliseconds for {@link ZEM_API#ZEM_SDK_SetCommTimeouts(Object)}; the
 * library reads the fields by name. 0 stands for 5000; connect is raised to at least 500, send to
 * 1000 and receive to 3000.
 */
public class TAG_SETTINGS_COMM_TIMEOUTS {
    public int connectTimeOut;
    public int sendTimeOut;
    public int receiveTimeOut;

    public TAG_SETTINGS_COMM_TIMEOUTS() {}

    public TAG_SETTINGS_COMM_TIMEOUTS(int connectTimeOut, int sendTimeOut, int receiveTimeOut) {
        this.connectTimeOut = connectTimeOut;
        this.sendTimeOut = sendTimeOut;
        this.receiveTimeOut = receiveTimeOut;
    }
}
