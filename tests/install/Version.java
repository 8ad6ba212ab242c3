import zemsdk.ZEM_API;

// A Java program of a library user: loading ZEM_API loads libZEM_SDK.so.
public final class Version {
    public static void main(String[] arguments) {
        System.out.println(ZEM_API.GetVersion());
    }
}
