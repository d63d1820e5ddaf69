#timeformat %c %Z
#onlineformat 4
<p><%date%> <%time%></p>
<%report%>
<%report
