// Sample template of the connection-state page (#connstatetpl in
// config/kro.cfg). Page lines are copied as they stand; <%date%> and
// <%time%> become the time of writing, <%report%> one row per connection.
// Rows: <%user%> <%port%> <%date%> <%time%> (start) <%online%> <%cost%>
// <%sent%> <%received%> <%ip%> <%speed%>.
#timeformat %H:%M:%S
#dateformat %d/%m/%Y
// Online time in seconds (0; 1 minutes, 2 hours, 3 days/hours/minutes,
// 4 minutes and seconds); bytes in kilobytes (1; 0 bytes, 2 megabytes,
// 3 megabytes and kilobytes).
#onlineformat 0
#sizeformat 1
#rowformat
<tr><td><%user%></td><td><%port%></td><td><%date%> <%time%></td><td><%online%></td><td><%cost%></td><td><%sent%></td><td><%received%></td><td><%ip%></td><td><%speed%></td></tr>
#endrowformat
<!DOCTYPE html>
<html>
<head><meta charset="utf-8"><meta http-equiv="refresh" content="10"><title>Connections</title></head>
<body>
<h1>Connections at <%time%>, <%date%></h1>
<table border="1">
<tr><th>user</th><th>port</th><th>since</th><th>online, s</th><th>cost</th><th>sent, KB</th><th>received, KB</th><th>address</th><th>speed</th></tr>
<%report%>
</table>
</body>
</html>
