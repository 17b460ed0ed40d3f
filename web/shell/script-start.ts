// The first module the main script evaluates: its mark ends the script's fetch and compile on the
// page's timeline (the start-up benchmark reads it).
performance.mark('quorva:script-start');
