// Connection-state page of the test server
#timeformat %H:%M
#dateformat   %d.%m.%Y
#onlineformat 3
#sizeformat 3
<html><body>
<p>Соединения на <%date%> в <%time%> <%foo%></p>
    <table>
#rowformat
<tr><td><%user%></td><td><%port%></td><td><%ip%></td>
// a comment inside the row
<td><%online%></td><td><%sent%></td><td><%received%></td><td><%cost%></td><td><%speed%></td><td><%date%> <%time%></td></tr>
#endrowformat
<%report%>
</table>
</body></html>
