package zemsdk.test;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.TimeUnit;

/**
 * The terminal simulator on 127.0.0.1 and an ephemeral port, run by its helper program. Each
 * command is one line; the helper answers "OK" or "ERROR text". Texts take \xNN escapes.
 */
final class SimulatorProcess implements AutoCloseable {
    private final Process process;
    private final Writer commands;
    private final BufferedReader replies;
    final int port;

    SimulatorProcess(String helper) throws IOException {
        process = new ProcessBuilder(helper).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        commands = new OutputStreamWriter(process.getOutputStream(), StandardCharsets.US_ASCII);
        replies = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.US_ASCII));
        String first = replies.readLine();
        if (first == null || !first.startsWith("PORT ")) {
            process.destroy();
            throw new IOException("simulator did not start: " + first);
        }
        port = Integer.parseInt(first.substring(5).trim());
    }

    /** Sends one command and returns the helper's reply line. */
    String command(String line) throws IOException {
        commands.write(line + "\n");
        commands.flush();
        String reply = replies.readLine();
        if (reply == null) throw new IOException("simulator ended");
        return reply;
    }

    void expectOk(String line) throws IOException {
        String reply = command(line);
        Check.equal("OK", reply, "simulator command " + line);
    }

    @Override
    public void close() throws IOException {
        try {
            commands.close();  // the helper ends at the end of its input
        } catch (IOException ignored) {
        }
        try {
            if (!process.waitFor(10, TimeUnit.SECONDS)) process.destroy();
        } catch (InterruptedException e) {
            process.destroy();
            Thread.currentThread().interrupt();
        }
    }
}
